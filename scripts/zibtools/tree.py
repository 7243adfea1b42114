"""Removing what a run made, whatever the zib under check left in it."""

import os
import stat
from pathlib import Path


def remove_tree(top):
    """Removes `top` and everything under it, as far as it can: this user's folders get their
    owner's permissions back first, symbolic links are removed and never followed, and nothing
    on another file system mounted inside is touched. Any depth: it walks the tree without
    recursion, two descriptors at a time, each folder opened from the one above it, and comes
    back up by ".." only to the folder it left."""
    top = Path(top)
    try:
        status = top.lstat()
    except OSError:
        return
    if not stat.S_ISDIR(status.st_mode):
        _ignore_errors(top.unlink)
        return
    folder = _open_folder(str(top), None, status.st_dev)
    if folder is None:
        return
    try:
        _empty(folder, status.st_dev)
    finally:
        os.close(folder)
    _ignore_errors(os.rmdir, top)


def _open_folder(name, parent, device):
    """The folder `name` (in the open folder `parent`, or a path) opened, its permissions given
    back to its owner first; None for what is no folder of this file system or cannot be opened."""
    try:
        status = os.lstat(name, dir_fd=parent)
        if not stat.S_ISDIR(status.st_mode) or status.st_dev != device:
            return None  # a mount: not ours to empty, and the folder it sits on cannot go either
        if status.st_uid == os.geteuid() and (status.st_mode & 0o700) != 0o700:
            _ignore_errors(os.chmod, name, stat.S_IMODE(status.st_mode) | 0o700, dir_fd=parent)
        opened = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=parent)
    except OSError:
        return None
    if (os.fstat(opened).st_ino, os.fstat(opened).st_dev) != (status.st_ino, status.st_dev):
        os.close(opened)
        return None
    return opened


def _first_folder_left(folder, given_up):
    """Removes every entry of the open folder that is no folder, and names one folder in it that
    is not in `given_up`, or None."""
    found = None
    try:
        with os.scandir(folder) as entries:
            for entry in entries:
                try:
                    is_folder = entry.is_dir(follow_symlinks=False)
                except OSError:
                    is_folder = False
                if not is_folder:
                    _ignore_errors(os.unlink, entry.name, dir_fd=folder)
                elif found is None and entry.name not in given_up:
                    found = entry.name
    except OSError:
        return None
    return found


def _empty(folder, device):
    """Empties the open folder `folder` as far as it can; leaves it open."""
    top = folder
    # Per folder gone into: the one above (st_dev, st_ino), this one's name in it, and the names
    # of the folders in the one above that were given up on.
    above = []
    given_up = set()
    while True:
        name = _first_folder_left(folder, given_up)
        if name is not None:
            inner = _open_folder(name, folder, device)
            if inner is None:
                given_up.add(name)
                continue
            here = os.fstat(folder)
            above.append(((here.st_dev, here.st_ino), name, given_up))
            if folder != top:
                os.close(folder)
            folder, given_up = inner, set()
            continue
        if not above:
            return
        (identity, name, given_up) = above.pop()
        try:
            parent = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
        except OSError:
            parent = None
        os.close(folder)
        if parent is None:
            return
        status = os.fstat(parent)
        if (status.st_dev, status.st_ino) != identity:
            os.close(parent)  # moved meanwhile: what is left stays
            return
        if not above:
            os.close(parent)
            folder = top
        else:
            folder = parent
        try:
            os.rmdir(name, dir_fd=folder)
        except OSError:
            given_up.add(name)


def _ignore_errors(function, *arguments, **options):
    try:
        function(*arguments, **options)
    except OSError:
        pass
