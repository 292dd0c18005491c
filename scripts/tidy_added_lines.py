"""Keeps the findings (FILE:LINE:... lines on stdin) that stand on a line the change since
BASE added, or in a file it added that git does not track yet."""
import re
import subprocess
import sys

base = sys.argv[1]
added = {}
diff = subprocess.run(["git", "diff", "-U0", "--diff-filter=ACMR", base, "--", "*.cpp", "*.h"],
                      capture_output=True, text=True, check=True).stdout
path = None
for line in diff.splitlines():
    if line.startswith("+++ "):
        path = line[6:] if line.startswith("+++ b/") else None
    elif line.startswith("@@") and path:
        start, count = re.match(r"@@ -\S+ \+(\d+)(?:,(\d+))? @@", line).groups()
        lines = added.setdefault(path, set())
        lines.update(range(int(start), int(start) + (1 if count is None else int(count))))
untracked = set(subprocess.run(["git", "ls-files", "--others", "--exclude-standard"],
                               capture_output=True, text=True, check=True).stdout.split())
for finding in sys.stdin.read().splitlines():
    if not finding:  # no findings come as one empty line
        continue
    path, number = finding.split(":")[:2]
    if path in untracked or int(number) in added.get(path, ()):
        print(finding)
