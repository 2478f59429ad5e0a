// What the benchmarks read from /proc: process trees, start times, memory and CPU time.
import { readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';

const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

// Wall-clock seconds at boot, from the real-time and boot-time clocks read together; /proc's
// btime is whole seconds only, too coarse for start-up figures of half a second.
export const bootEpoch = Number(
  execFileSync(
    'python3',
    ['-c', 'import time; print(repr(time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)))'],
    { encoding: 'utf8' },
  ).trim(),
);

// Fields of /proc/<pid>/stat after the command name (field 3 is index 0).
function statFields(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const close = text.lastIndexOf(')');
  return { comm: text.slice(text.indexOf('(') + 1, close), rest: text.slice(close + 2).split(' ') };
}

export function alive(pid) {
  try {
    return statFields(pid).rest[0] !== 'Z';
  } catch {
    return false;
  }
}

export function children(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (Number(statFields(entry).rest[1]) === pid) out.push(Number(entry));
    } catch {}
  }
  return out;
}

export function descendants(pid) {
  const out = [];
  const queue = [pid];
  while (queue.length) {
    for (const c of children(queue.shift())) {
      out.push(c);
      queue.push(c);
    }
  }
  return out;
}

export function comm(pid) {
  try {
    return statFields(pid).comm;
  } catch {
    return '';
  }
}

// The program and its web engine helpers (WebKitWebProcess, WebKitNetworkProcess, ...),
// without tunnel clients or desktop tools that it started.
export function programAndWebProcesses(pid) {
  return [pid, ...descendants(pid).filter((p) => comm(p).startsWith('WebKit'))];
}

// Epoch seconds at which the process was started (exec of its first image).
export function startEpoch(pid) {
  return bootEpoch + Number(statFields(pid).rest[19]) / TICKS;
}

export function cpuSeconds(pid) {
  const f = statFields(pid).rest;
  return (Number(f[11]) + Number(f[12])) / TICKS;
}

// Proportional set size in kB.
export function pssKb(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const m = /^Pss:\s+(\d+) kB/m.exec(text);
  return m ? Number(m[1]) : 0;
}

// Resident set size in kB.
export function rssKb(pid) {
  try {
    const m = /^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

export function sum(pids, fn) {
  let total = 0;
  for (const p of pids) {
    try {
      total += fn(p);
    } catch {}
  }
  return total;
}

// CPU nanoseconds of every thread of the processes, keyed "<process>/<thread>:<tid>", from
// /proc/<pid>/task/<tid>/schedstat (exact, where the stat file counts 10 ms ticks).
export function threadNanoseconds(pids) {
  const out = new Map();
  for (const pid of pids) {
    const process = comm(pid);
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const ns = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
        const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
        out.set(`${process}/${name}:${tid}`, ns);
      } catch {}
    }
  }
  return out;
}

// Where the CPU of `before` → `after` went, summed by process and thread name (threads that
// ended meanwhile are missing): [[name, milliseconds], ...], the largest first.
export function threadShares(before, after) {
  const byName = new Map();
  for (const [key, ns] of after) {
    const name = key.slice(0, key.lastIndexOf(':'));
    const delta = (ns - (before.get(key) ?? 0)) / 1e6;
    byName.set(name, (byName.get(name) ?? 0) + delta);
  }
  return [...byName].filter(([, ms]) => ms >= 0.05).sort((a, b) => b[1] - a[1]);
}
