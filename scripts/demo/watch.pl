#!/usr/bin/perl
# Runs a command for scripts/run-demo in a session of its own and says how it
# ended: an exit status or a signal. (The shell's own status cannot tell an
# exit status above 128 from a death by a signal.)
#
#   perl watch.pl TAG COMMAND [ARGUMENT...]
#
# On file descriptor 3 it writes "watch TAG pid <pid>" once the command runs,
# its process group then in place (the command's pid is the group's id), and
# "watch TAG exit <status>" or "watch TAG signal <number>" when it has ended.
# Fd 3 is an in-memory pipe that run-demo reads: what it says is never lost
# to a full disk. The command gets the other descriptors as they are, fd 3
# closed.
#
# TERM to this process ends the command: TERM, and CONT for a stopped one,
# to its group; KILL five seconds later if it is still there. A TERM that
# comes before the command runs ends it as soon as it does (and one that
# comes before this program has set its handler ends this program, before
# it starts anything). run-demo asks with TERM, to the process group it
# started this in, whatever signals it was started with; INT and HUP do the
# same, unless they were ignored when it started.
# Whatever the command leaves in its group is killed when it has ended.
# Exits with the command's exit status, or 128 + the signal's number.
use strict;
use warnings;
use POSIX ();

my ($tag, @command) = @ARGV;
die "usage: watch.pl TAG COMMAND [ARGUMENT...]\n" unless defined $tag && @command;

my $report;
open($report, '>&=', 3) or undef $report;
sub report {
  my $line = "watch $tag @_\n";
  syswrite($report, $line) if $report;
}

# Asked to end before the command runs: it is ended as soon as it does.
my $pid = 0;
my $asked = 0;
my $ending = 0;
sub end_command {
  $asked = 1;
  return unless $pid > 0;
  kill 'TERM', -$pid;
  kill 'CONT', -$pid;
  alarm 5 unless $ending++;
}
# (INT or HUP ignored from the start, as INT in a command started in the
# background, stays ignored.)
$SIG{TERM} = \&end_command;
for my $signal (qw(INT HUP)) {
  $SIG{$signal} = \&end_command unless ($SIG{$signal} // '') eq 'IGNORE';
}
$SIG{ALRM} = sub { kill 'KILL', -$pid if $pid > 0 };

# The child tells its exec's failure through this pipe (closed on exec, so
# an end of file with nothing read means the command runs).
pipe(my $from_child, my $to_parent) or die "watch.pl: pipe: $!\n";
$pid = fork;
if (!defined $pid) {
  print STDERR "watch.pl: cannot start $command[0]: $!\n";
  report("exit 127");
  exit 127;
}
if ($pid == 0) {
  close $from_child;
  POSIX::setsid();
  POSIX::close(3);
  $SIG{$_} = 'DEFAULT' for qw(INT TERM HUP PIPE);
  { no warnings 'exec'; exec { $command[0] } @command; }
  my $why = "$!";
  syswrite($to_parent, $why);
  print STDERR "$command[0]: $why\n";
  POSIX::_exit(127);
}
close $to_parent;
my $failed = '';
1 while sysread($from_child, $failed, 512, length $failed);
close $from_child;

# Only the command holds the pipes it was given.
open(STDIN, '<', '/dev/null');
open(STDOUT, '>', '/dev/null');

report("pid $pid") unless length $failed;
end_command() if $asked;

my $status;
while (1) {
  my $got = waitpid($pid, 0);
  if ($got == $pid) {
    $status = $?;
    last;
  }
  if ($got == -1 && !$!{EINTR}) {
    $status = 127 << 8;
    last;
  }
}
kill 'KILL', -$pid;
if ($status & 127) {
  report("signal " . ($status & 127));
  exit 128 + ($status & 127);
}
report("exit " . ($status >> 8));
exit $status >> 8;
