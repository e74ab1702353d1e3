#!/usr/bin/env python3
# Output for the capture tests: numbered history lines, colours and
# attributes, a line that wraps, wide characters, then it waits.
import sys, time
out = sys.stdout
for i in range(1, 41):
    out.write("history %d\r\n" % i)
out.write("\x1b[1mbold\x1b[0m \x1b[31mred\x1b[0m \x1b[4;42munder green\x1b[0m "
          "\x1b[38;5;208mindexed\x1b[0m \x1b[38;2;10;20;30mrgb\x1b[0m\r\n")
out.write("\x1b[7mreverse\x1b[27m plain \x1b[3mitalic\x1b[23m trail   \r\n")
out.write("wrap:" + "".join(chr(ord('a') + i % 26) for i in range(150)) + "\r\n")
out.write("wide: \u4e2d\u6587 end\r\n")
out.write("tab\there and back\\slash\r\n")
out.write("last line")
out.flush()
time.sleep(300)
