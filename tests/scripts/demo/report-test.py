#!/usr/bin/env python3
"""scripts/demo/report.py on journals of a road that ran the app more than
once: each finding names the run that sent it, and an event or launch record
an earlier run recorded says which run that was.

    report-test.py <scripts/demo/report.py>"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

REPORT = sys.argv.pop(1)


def analytics(*events):
    return {"peer": "analytics-collector", "body": json.dumps([{"ts": ts, "et": et} for ts, et in events])}


def launches(*records):
    body = {"accepted": True, "cmd": 640,
            "launches": [{"startTime": ms, "startType": kind, "userid": "88000001"} for ms, kind in records]}
    return {"peer": "zod-collector", "body": json.dumps(body)}


OTHER = {"peer": "app-server", "body": ""}


class ReportTest(unittest.TestCase):
    def report(self, journal, runs):
        """report.py's lines for a road "crash" whose journal holds `journal`
        (entries), run by `runs` ("<lines> <start> <label>")."""
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "journal.jsonl")
            with open(path, "w", encoding="utf-8") as f:
                for entry in journal:
                    f.write(json.dumps(entry) + "\n")
            line = "\t".join(["crash", path, "/nonexistent/brenoxa"] + runs) + "\n"
            out = subprocess.run([sys.executable, REPORT], input=line, capture_output=True, text=True,
                                 timeout=60, check=True).stdout
        lines = [l.strip() for l in out.splitlines()]
        self.assertEqual(lines[-1], "--end--")
        return [l[len("crash"):].strip() for l in lines[:-1]]

    def test_which_run_sent_and_recorded_each_finding(self):
        # The first run (started at 100.7) signs in and dies; the second
        # (started at 103.2) sends what the first left, then its own.
        journal = [OTHER, launches((100700, 1)), OTHER,
                   OTHER, analytics((100, 2)), analytics((103, 2), (104, 1000)),
                   launches((101000, 4), (103200, 1))]
        runs = ["3 100.7 the run that crashed", "7 103.2 the run started again"]
        self.assertEqual(self.report(journal, runs), [
            "the run started again: the analytics stand-in decoded 1 event (et 2 from the run that crashed)",
            "the run started again: the analytics stand-in decoded 2 events (et 2, 1000)",
            "the run that crashed: the crash collector decoded 1 launch record (cold start)",
            "the run started again: the crash collector decoded 2 launch records "
            "(user change to 88000001 from the run that crashed, cold start)",
        ])

    def test_edge_cases(self):
        cases = [
            # A whole second in which the next run started counts as the
            # next run's; a run never sends what a later one recorded (the
            # first run's event in the second the second run started in).
            ("second of a start", [analytics((103, 2)), analytics((102, 2), (103, 2))],
             ["1 100.5 run 1", "2 103.9 run 2"],
             ["run 1: the analytics stand-in decoded 1 event (et 2)",
              "run 2: the analytics stand-in decoded 2 events (et 2 from run 1; et 2)"]),
            # Lines written after the last run ended are the last run's.
            ("after the last run", [analytics((100, 2)), analytics((101, 2))],
             ["1 100.1 run 1", "1 100.9 run 2"],
             ["run 1: the analytics stand-in decoded 1 event (et 2)",
              "run 2: the analytics stand-in decoded 1 event (et 2)"]),
            # One run: no labels; the shell's decimal comma is read.
            ("one run", [analytics((100, 2)), launches((90000, 1))], ["2 100,5 run 1"],
             ["the analytics stand-in decoded 1 event (et 2)",
              "the crash collector decoded 1 launch record (cold start)"]),
            # No runs given (an older caller): no labels either.
            ("no runs", [analytics((100, 2))], [], ["the analytics stand-in decoded 1 event (et 2)"]),
        ]
        for name, journal, runs, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.report(journal, runs), expected)


if __name__ == "__main__":
    unittest.main()
