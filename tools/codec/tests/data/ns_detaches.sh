#!/bin/sh
# A service that leaves a process running in a session of its own (setsid),
# noting that process's id as a file in the folder NS_PIDS as the services of
# ns_started.py note theirs, then becomes the service its arguments name.
setsid sleep 300 </dev/null >/dev/null 2>&1 &
: >"$NS_PIDS/$!"
exec "$@"
