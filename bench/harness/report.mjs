// The plot of the start-up runs and the throughput figures, drawn by gnuplot.
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';

export function writePlot(results, out) {
  const parts = [];
  const files = [];
  const data = (name, rows) => {
    const file = path.join(out, name);
    writeFileSync(file, rows.map((r) => r.join(' ')).join('\n') + '\n');
    files.push(file);
    return file;
  };
  const panels = (results.startup ? 1 : 0) + (results.throughput ? 1 : 0);
  if (!panels) return null;
  parts.push(`set terminal pngcairo size ${panels * 640},480`, `set output '${path.join(out, 'bench.png')}'`);
  parts.push(`set multiplot layout 1,${panels}`, 'set grid ytics', 'set key top left');
  if (results.startup) {
    const s = results.startup;
    const f = s.firstPaint;
    const rows = s.launcher.runs.map((v, i) => [i + 1, v, s.bare.runs[i] ?? 'NaN', f.launcher.runs[i] ?? 'NaN', f.bare.runs[i] ?? 'NaN']);
    const file = data('startup.dat', rows);
    parts.push(
      `set title 'start-up from exec: first paint ${f.ratio.toFixed(2)}x, interactive ${s.ratio.toFixed(2)}x'`,
      "set xlabel 'run'",
      "set ylabel 'seconds'",
      'set yrange [0:*]',
      'set xtics 1',
      `plot '${file}' using 1:2 with linespoints title 'launcher interactive', '' using 1:3 with linespoints title 'bare interactive', ` +
        `'' using 1:4 with linespoints title 'launcher first paint', '' using 1:5 with linespoints title 'bare first paint'`,
    );
  }
  if (results.throughput) {
    const t = results.throughput;
    const file = data('throughput.dat', [
      [0, '"log service"', t.pageRate],
      [1, '"bridge listener"', t.bridge?.rate ?? 'NaN'],
      [2, '"plain reader"', t.plainRate],
      [3, '"goal"', 20000],
    ]);
    parts.push(
      "set title 'log lines per second (log scale)'",
      'set xlabel ""',
      "set ylabel 'lines/s'",
      'set logscale y',
      'set yrange [10:*]',
      'set style fill solid 0.6',
      'set boxwidth 0.6',
      'set xtics ()',
      `plot '${file}' using 1:3:xtic(2) with boxes notitle`,
      'unset logscale y',
    );
  }
  parts.push('unset multiplot');
  const script = path.join(out, 'bench.gp');
  writeFileSync(script, parts.join('\n') + '\n');
  const r = spawnSync('gnuplot', [script], { encoding: 'utf8' });
  if (r.status !== 0) {
    console.error(`gnuplot: ${r.stderr || r.error}`);
    return null;
  }
  return path.join(out, 'bench.png');
}
