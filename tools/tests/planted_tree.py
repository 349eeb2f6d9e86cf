"""A check of the tree run over a small planted tree: the files written into a temporary folder,
the check run on it, its exit status and what it printed handed back."""
import os
import subprocess
import sys
import tempfile


def run_check(checker, tree):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in tree.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        run = subprocess.run([sys.executable, checker, root], capture_output=True, text=True)
        return run.returncode, run.stdout
