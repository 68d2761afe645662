#!/bin/sh
# PIMD of H2 over Cu(100) through i-PI on this machine: one i-PI server on
# the Unix socket /tmp/ipi_cuheam and NCLIENTS cuheam clients (default 4).
#   usage: ./run_local.sh [NCLIENTS]
# Needs: pip install ipi ase, and the eam module and cuheam importable.
set -eu
cd "$(dirname "$0")"
NCLIENTS=${1:-4}
DRIVER="$(cd ../../cuheam && pwd)/ipi_driver.py"

python3 make_init.py
rm -f /tmp/ipi_cuheam
i-pi input.xml > ipi.log 2>&1 &
SERVER=$!
CLIENTS=""
# On any exit, stop exactly the processes started here.
trap 'kill $SERVER $CLIENTS 2>/dev/null || true' EXIT INT TERM

while [ ! -S /tmp/ipi_cuheam ]; do
    kill -0 $SERVER 2>/dev/null || { cat ipi.log; exit 1; }
    sleep 0.2
done
i=0
while [ $i -lt "$NCLIENTS" ]; do
    i-pi-py_driver -u -a cuheam -m custom -P "$DRIVER" -o template=init.extxyz,pbc=xy > client$i.log 2>&1 &
    CLIENTS="$CLIENTS $!"
    i=$((i + 1))
done
wait $SERVER
echo "done: see h2cu.out (energies) and h2cu.xc.xyz (centroids)"
