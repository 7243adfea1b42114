#!/bin/sh
# Answers nothing, so that its check fails and --keep-home keeps its home, which it leaves full of
# what a copy must not take whole: a sparse file of 256 MiB with 4 KiB of data, a file of 2 MiB,
# a FIFO, a socket and a device (/dev/null's), beside small files a copy keeps.
home=$QEL_HOME
printf 'a few words\n' >"$home/words"
mkdir "$home/nested" && printf 'deeper\n' >"$home/nested/inner"
dd if=/dev/zero of="$home/large" bs=1048576 count=2 2>/dev/null || exit 9
dd if=/dev/urandom of="$home/sparse" bs=4096 count=1 seek=256 2>/dev/null || exit 9
truncate -s 256M "$home/sparse" || exit 9
mkfifo "$home/fifo" || exit 9
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$home/socket" ||
  exit 9
mknod "$home/device" c 1 3 || exit 9
