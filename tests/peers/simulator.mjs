// A simulator program run for a test: ready once it prints its "listening …" line, stopped with a
// check that it ended cleanly. Both phone simulators start and stop this way.
import { spawn } from 'node:child_process';

// The limit only keeps a broken simulator from hanging the run: far above what a loaded machine needs.
const READY_LIMIT_MS = 120000;

// Starts `program` with `args`. Resolves once it listens, with where it listens (the rest of that
// line), its standard output so far, the process and stop(); rejects when it ends first.
export async function startSimulator(program, args) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((ok) => child.on('exit', (code, signal) => ok(code ?? signal)));
  const where = await new Promise((ok, fail) => {
    const limit = setTimeout(() => fail(new Error(`timed out waiting for the simulator to listen (last seen: ${stdout})`)),
      READY_LIMIT_MS);
    child.stdout.on('data', (d) => {
      stdout += d;
      const m = /^listening (.*)\n/m.exec(stdout);
      if (m) {
        clearTimeout(limit);
        ok(m[1]);
      }
    });
    child.on('error', (error) => { clearTimeout(limit); fail(error); });
    exited.then((code) => { clearTimeout(limit); fail(new Error(`simulator exited with ${code}: ${stderr}`)); });
  });
  return {
    where,
    child,
    stdout: () => stdout,
    // A simulator that crashed or failed to stop cleanly fails the caller.
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const code = await exited;
      if (code !== 0) throw new Error(`simulator ended with ${code}: ${stderr}`);
    },
  };
}
