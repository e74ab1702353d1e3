# Puts its terminal in raw mode and appends every byte it reads, in hex
# and without separators, to the file named by its argument.
import os
import sys
import termios
import tty

out = sys.argv[1]
tty.setraw(0, termios.TCSANOW)
with open(out + ".ready", "w") as f:
    f.write("ready\n")
while True:
    data = os.read(0, 1024)
    if not data:
        break
    with open(out, "a") as f:
        f.write(data.hex())
