#!/bin/sh
# A service that prints as it loads and then never answers the hello:
# ns_service.py silent on the socket $1.
echo "loading the weights"
echo "warning: no GPU, on the CPU" >&2
exec /usr/bin/python3 "$(dirname "$0")/ns_service.py" silent "$1"
