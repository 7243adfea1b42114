"""Removing what a run made, whatever the zib under check left in it."""

import os
import stat
from pathlib import Path


def remove_tree(top):
    """Removes `top` and everything under it, as far as it can: this user's folders get their
    owner's permissions back first, symbolic links are removed and never followed, and nothing
    on another file system mounted inside is touched."""
    top = Path(top)
    try:
        device = top.lstat().st_dev
    except FileNotFoundError:
        return
    _remove_entry(top, device)


def _remove_entry(path, device):
    try:
        status = path.lstat()
    except FileNotFoundError:
        return
    if not stat.S_ISDIR(status.st_mode):
        _ignore_errors(path.unlink)
        return
    if status.st_dev != device or os.path.ismount(path):
        return  # a mount: not ours to empty, and the folder it sits on cannot go either
    if status.st_uid == os.geteuid() and (status.st_mode & 0o700) != 0o700:
        _ignore_errors(os.chmod, path, stat.S_IMODE(status.st_mode) | 0o700)
    try:
        children = list(path.iterdir())
    except OSError:
        children = []
    for child in children:
        _remove_entry(child, device)
    _ignore_errors(path.rmdir)


def _ignore_errors(function, *arguments):
    try:
        function(*arguments)
    except OSError:
        pass
