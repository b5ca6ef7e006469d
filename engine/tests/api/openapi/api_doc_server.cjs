// Starts a server program of these tests (api_doc_server by default, with two I/O threads) on a
// port of its choosing and hands back its address, with the further lines the program prints
// after the port. stop() ends it and resolves once it has exited.
'use strict';
const { spawn } = require('node:child_process');
const readline = require('node:readline');

function startServer(program, { args = ['2'], lines = 1 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    const exited = new Promise((done) => child.once('exit', done));
    child.once('error', reject);
    const early = (code) => reject(new Error(`${program} exited with ${code} before it listened`));
    child.once('exit', early);
    const printed = [];
    const input = readline.createInterface({ input: child.stdout });
    input.on('line', (line) => {
      printed.push(line.trim());
      if (printed.length < lines) return;
      input.removeAllListeners('line');
      child.removeListener('exit', early);
      const port = Number(printed[0]);
      resolve({
        base: `http://127.0.0.1:${port}`,
        port,
        lines: printed.slice(1),
        stop: () => {
          if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
          return exited;
        },
      });
    });
  });
}

module.exports = { startServer };
