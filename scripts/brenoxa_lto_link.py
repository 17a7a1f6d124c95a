"""The linker launcher of scripts/check-definitions-lto's build (a module, not a command).

CMake runs it as `python3 scripts/brenoxa_lto_link.py <compiler> <link arguments...>`
for every program. It merges the program's objects and the project's static
libraries it pulls in as GCC link-time IR (an incremental LTO link, no code
generation), which compares every class, struct and inline function seen under
one name in two translation units: a class with two layouts in one program (the
same name defined twice, a header compiled with different settings) fails the
link. A small stamp file stands in for the program, except for the programs
named in BRENOXA_ODR_REAL_LINK (those the build itself runs), which are then
linked for real.
"""
import os
import subprocess
import sys

# Link arguments that name no input of the merge.
SKIPPED_PREFIXES = ("-Wl,", "-l", "-L", "-f", "-p", "-W", "-O", "-g", "-s")


def inputs_of(args, cwd):
    """The output and the inputs that carry IR: objects, and the project's own archives
    (system libraries have no part in the check)."""
    out, inputs = None, []
    i = 0
    while i < len(args):
        a = args[i]
        if a == "-o" and i + 1 < len(args):
            out = args[i + 1]
            i += 2
            continue
        if a.startswith(SKIPPED_PREFIXES) or a == "-rdynamic":
            pass
        elif a.endswith(".o"):
            inputs.append(a)
        elif a.endswith(".a") and (not a.startswith("/") or a.startswith(cwd + "/")):
            inputs.append(a)
        i += 1
    return out, inputs


def main(argv):
    compiler, args = argv[0], argv[1:]
    out, inputs = inputs_of(args, os.getcwd())
    if not out:
        print("brenoxa_lto_link: no -o in: " + " ".join(argv), file=sys.stderr)
        return 2
    merged = out + ".odr.o"
    try:
        result = subprocess.run(
            [compiler, "-flto", "-fuse-ld=bfd", "-nostdlib", "-r", "-flinker-output=rel",
             "-Wodr", "-Wlto-type-mismatch", "-Werror=odr", "-Werror=lto-type-mismatch",
             "-Wl,--whole-archive", *inputs, "-Wl,--no-whole-archive", "-o", merged])
        if result.returncode != 0:
            return result.returncode
    finally:
        if os.path.exists(merged):
            os.remove(merged)
    if os.path.basename(out) in os.environ.get("BRENOXA_ODR_REAL_LINK", "").split():
        return subprocess.run(argv).returncode
    with open(out, "w") as f:
        f.write(f"ODR-checked: {len(inputs)} inputs\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
