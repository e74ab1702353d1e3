#!/usr/bin/env python3
# A full-screen curses program for the drawing tests: a box in line-drawing
# characters, coloured and attributed text, lines inserted and deleted
# inside the box, and a redraw at each size change. With an argument, the
# file named there is created once the screen is drawn; "READY" is shown
# then as well.
import curses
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
    while True:
        key = scr.getch()
        if key == curses.KEY_RESIZE:
            curses.update_lines_cols()
            draw(scr)


curses.wrapper(main)
