// Another connection holding the program's database, as a second program would.

import { spawn } from 'node:child_process';

// Holds the database's write lock for `ms` (Infinity: until `release()`); resolves once it holds
// it, with { released, release }: `released` is a promise of its end (wrapped: an async function
// returning the promise itself would wait for it), `release()` ends it early and answers that
// promise. A test that needs the lock held past the program's busy wait holds it until it has
// seen the refusal and then releases it, since a loaded machine may start the write late. `how`
// 'EXCLUSIVE' keeps readers out as well.
export async function holdWriteLock(database, ms, how = 'IMMEDIATE') {
  const child = spawn(
    'python3',
    [
      '-c',
      `import select, sqlite3, sys
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute('BEGIN ${how}')
print('locked', flush=True)
select.select([sys.stdin], [], [], ${Number.isFinite(ms) ? ms / 1000 : 'None'})
c.execute('COMMIT')`,
      database,
    ],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  child.stdin.on('error', () => {});
  const ended = new Promise((resolve, reject) =>
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`lock holder exited with ${code}`)))),
  );
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => String(chunk).includes('locked') && resolve());
    ended.catch(reject);
  });
  const release = () => {
    if (child.exitCode === null) child.stdin.end('\n');
    return ended;
  };
  return { released: ended, release };
}
