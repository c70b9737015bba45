// Timing helpers shared by the benchmarks: one program run, timed from spawn to exit, and the
// median of a series.
import { spawn } from 'node:child_process';

// Resolves with { ms, lines }: the wall time and, when `count` is set, the lines written to
// standard output (otherwise the output goes to /dev/null, whichever program runs). Fails with
// the program's error output when it exits with a status other than 0, unless `anyStatus`.
export function timed(cmd, args, env, { count = false, anyStatus = false } = {}) {
  return new Promise((ok, fail) => {
    const started = process.hrtime.bigint();
    const child = spawn(cmd, args, { env, stdio: ['ignore', count ? 'pipe' : 'ignore', 'pipe'] });
    let lines = 0;
    let err = '';
    if (count) child.stdout.on('data', (d) => { for (const b of d) if (b === 10) lines++; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('close', (code) => (code === 0 || (anyStatus && code !== null)
      ? ok({ ms: Number(process.hrtime.bigint() - started) / 1e6, lines })
      : fail(new Error(`${cmd} ${args.slice(0, 2).join(' ')}: ${err}`))));
  });
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
