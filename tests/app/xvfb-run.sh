#!/bin/sh
# Runs a test program. The window tests (suite "Window") and the interface tests (suites whose name
# starts with "Ui") get their own virtual X display of 1920 x 1080 through xvfb-run; the others need
# no display.
case " $* " in
*" --gtest_filter=Window."* | *" --gtest_filter=Ui"*) exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@" ;;
*) exec "$@" ;;
esac
