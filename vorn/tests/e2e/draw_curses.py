#!/usr/bin/env python3
# A full-screen curses program for the drawing tests: a box in line-drawing
# characters, coloured and attributed text, lines inserted and deleted
# inside the box, and a redraw at each size change. With an argument, the
# file named there is created once the screen is drawn; "READY" is shown
# then as well.
import curses
import os
import sys


def draw(scr):
    scr.erase()
    h, w = scr.getmaxyx()
    scr.box()
    for i in range(1, min(h - 2, 9)):
        pair = i % 7 + 1
        scr.addstr(i, 2, "colour pair %d" % pair, curses.color_pair(pair) | curses.A_BOLD)
        scr.addstr(i, 20, "underline", curses.A_UNDERLINE)
        scr.addstr(i, 31, "\u2500\u2502 wide \u4e2d\u6587", curses.color_pair(pair))
    if h > 14:
        scr.move(4, 1)
        scr.insdelln(2)
        scr.move(10, 1)
        scr.deleteln()
        scr.box()
    scr.addstr(0, 2, " curses %dx%d " % (w, h), curses.A_REVERSE)
    scr.addstr(h - 2, 2, "READY")
    scr.move(h - 2, 8)
    scr.refresh()


def main(scr):
    curses.start_color()
    curses.use_default_colors()
    for i in range(1, 8):
        curses.init_pair(i, i, -1 if i % 2 else 4)
    draw(scr)
    if len(sys.argv) > 1:
        open(sys.argv[1], "w").close()
    # Size changes come as KEY_RESIZE; the size is also checked every tenth
    # of a second, as a signal that arrives at a bad moment can be missed.
    scr.timeout(100)
    drawn = scr.getmaxyx()
    while True:
        key = scr.getch()
        size = os.get_terminal_size(sys.__stdout__.fileno())
        if key == curses.KEY_RESIZE or (size.lines, size.columns) != drawn:
            curses.resizeterm(size.lines, size.columns)
            draw(scr)
            drawn = (size.lines, size.columns)


curses.wrapper(main)
