#!/bin/sh
/work/wt15/build/qdsyslog32 -p 5515 > out2.txt &
echo $! > pid
