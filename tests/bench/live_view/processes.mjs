// CPU time and memory of a process tree, read from /proc: what the bench reports for the web
// engine's processes.
import { readdirSync, readFileSync } from "node:fs";

const CLOCK_TICKS = 100;

function readOr(path, fallback) {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return fallback;
  }
}

/** The stat fields after the command name: [state, ppid, ..., utime at 11, stime at 12]. */
function statFields(pid) {
  const stat = readOr(`/proc/${pid}/stat`, "");
  return stat === "" ? null : stat.slice(stat.lastIndexOf(")") + 2).split(" ");
}

/** The pids below `root` (itself included). */
export function descendants(root) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const fields = statFields(name);
    if (!fields) continue;
    const parent = Number(fields[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(name));
  }
  const found = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    found.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return found;
}

export const commandLine = (pid) =>
  readOr(`/proc/${pid}/cmdline`, "").split("\0");

/**
 * The topmost process whose command line has an argument containing `text`: its children may
 * carry the same argument, and once pids wrap around a child's can be the lower.
 */
export function findProcess(text) {
  const matches = readdirSync("/proc").filter(
    (name) =>
      /^\d+$/.test(name) &&
      commandLine(name).some((argument) => argument.includes(text)),
  );
  const root = matches.find((name) => !matches.includes(statFields(name)?.[1]));
  return root === undefined ? null : Number(root);
}

/** User plus system CPU seconds of the processes. */
export function cpuSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    const fields = statFields(pid);
    if (fields) ticks += Number(fields[11]) + Number(fields[12]);
  }
  return ticks / CLOCK_TICKS;
}

/** The summed proportional set size of the processes, in MB. */
export function pssMb(pids) {
  let kb = 0;
  for (const pid of pids) {
    const match = /^Pss:\s+(\d+) kB/m.exec(
      readOr(`/proc/${pid}/smaps_rollup`, ""),
    );
    if (match) kb += Number(match[1]);
  }
  return kb / 1024;
}

/** Each group's share of one core while `work` ran ({name: () => pids}), and what `work` resolved with. */
export async function cpuSharesDuring(groups, work) {
  const taken = Object.entries(groups).map(([name, pids]) => [name, pids()]);
  const before = taken.map(([, pids]) => cpuSeconds(pids));
  const wallBefore = performance.now();
  const result = await work();
  const seconds = (performance.now() - wallBefore) / 1000;
  const shares = Object.fromEntries(
    taken.map(([name, pids], index) => [
      name,
      (cpuSeconds(pids) - before[index]) / seconds,
    ]),
  );
  return { shares, result };
}
