"""The Python harness scripts' checks: one verdict line for each, the details of a failure
indented below it, and the script's exit status from them all, as tests/support/checks.sh does
for the shell ones."""
import sys

failures = []


def check(description, ok, detail=""):
    """Prints the verdict on DESCRIPTION; on a failure, DETAIL too, and counts it."""
    print(f"  {'pass' if ok else 'FAIL'}: {description}")
    if not ok:
        failures.append(description)
        if detail:
            print("    " + detail.replace("\n", "\n    "))


def finish(name):
    """Prints NAME's verdict and ends the script: exit status 0 when no check failed, 1 otherwise."""
    print(f"{name}: {'FAIL' if failures else 'PASS'}")
    sys.exit(1 if failures else 0)
