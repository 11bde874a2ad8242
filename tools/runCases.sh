# The cases the run scripts (timeRun.sh, sameRuns.sh) go through, for sourcing with top set to
# the checkout: the bundled example and, when present, the HMI tables beside the checkout.
# Each entry: name folder nx ny cellSizeX cellSizeY threshold.
cases=("example $top/examples 64 48 0.984375 0.9791666666666666 10")
hmi="$top/../shared/data/hmi-sharp-6060"
if [ -d "$hmi/tables" ]; then
  cases+=("hmi-bin2 $hmi/tables-bin2 167 100 0.7244851273955096 0.7215610006765037 50")
  cases+=("hmi $hmi/tables 335 200 0.36333691274830726 0.3626026240773339 50")
fi
