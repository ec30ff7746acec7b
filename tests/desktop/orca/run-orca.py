# Runs the installed Orca on the test's private session, changed in two ways only:
# - its debug file is written line by line, so that the test reads each utterance as Orca makes
#   it (Orca leaves it to Python's block buffering);
# - it neither looks for nor is seen as another Orca of this user: Orca refuses to start while any
#   process of the user is named "orca", machine-wide, and a second test run, or the user's own
#   screen reader, is no other instance on this private session.
import builtins
import runpy
import sys

debug_file = next(a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--debug-file="))
_open = builtins.open


def _open_line_buffered(file, mode="r", *args, **kwargs):
    if file == debug_file and "w" in mode:
        return _open(file, mode, 1, *args[1:], **kwargs)
    return _open(file, mode, *args, **kwargs)


builtins.open = _open_line_buffered
sys.argv[0] = "/usr/bin/orca"
main = runpy.run_path("/usr/bin/orca", run_name="orca_under_test")["main"]
main.__globals__["otherOrcas"] = lambda: []
main.__globals__["setProcessName"] = lambda name: None
sys.exit(main())
