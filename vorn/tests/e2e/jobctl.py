#!/usr/bin/env python3
"""Runs a command as a job in the terminal it is started in, as a shell with
job control would: the command gets a process group of its own, made the
terminal's foreground group. What happens to the job is appended to a
record file, one line each:

  stopped by signal N   the command stopped; it is continued (and given
                        the terminal again) once RECORD.cont exists
  parent got SIGHUP     this process was hung up; it exits

usage: jobctl.py RECORD command [arguments...]
The exit status is the command's.
"""
import os
import signal
import sys
import time


def note(record, text):
    with open(record, "a") as f:
        f.write(text + "\n")


def main():
    record, argv = sys.argv[1], sys.argv[2:]
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        os.tcsetpgrp(0, os.getpid())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.execvp(argv[0], argv)

    def hangup(signo, frame):
        note(record, "parent got SIGHUP")
        os._exit(129)

    signal.signal(signal.SIGHUP, hangup)
    try:
        os.setpgid(pid, pid)
    except OSError:
        pass  # the child did it first
    os.tcsetpgrp(0, pid)
    while True:
        _, status = os.waitpid(pid, os.WUNTRACED)
        if os.WIFSTOPPED(status):
            note(record, "stopped by signal %d" % os.WSTOPSIG(status))
            while not os.path.exists(record + ".cont"):
                time.sleep(0.05)
            os.unlink(record + ".cont")
            os.tcsetpgrp(0, pid)
            os.killpg(pid, signal.SIGCONT)
            continue
        os.tcsetpgrp(0, os.getpgrp())
        sys.exit(os.waitstatus_to_exitcode(status) & 0xFF)


main()
