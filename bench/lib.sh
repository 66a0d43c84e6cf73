# Shared by the benchmark run scripts: timing and ratio lines.
# Each figure is printed as "ratio NAME VALUE (what it compares)", measured in the same run.

runs=${MH_BENCH_RUNS:-5}

# The best wall-clock seconds of $runs runs of a command (its output discarded).
best_of() {
  local best="" start end took k
  for ((k = 0; k < runs; k++)); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    took=$((end - start))
    if [[ -z $best || $took -lt $best ]]; then best=$took; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.6f", ns / 1e9 }'
}

# divide A B → A/B with two decimals
divide() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# ratio NAME VALUE EXPLANATION
ratio() { printf 'ratio %s %s (%s)\n' "$1" "$2" "$3"; }

# figure LABEL SECONDS [DETAIL]
figure() { printf '  %-44s %10.4f s  %s\n' "$1" "$2" "${3:-}"; }
