// Starts the api_doc_server program on a port of its choosing and hands back its address.
'use strict';
const { spawn } = require('node:child_process');
const readline = require('node:readline');

function startServer(program) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, ['2'], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`api_doc_server exited with ${code} before it listened`)));
    readline.createInterface({ input: child.stdout }).once('line', (line) => {
      child.removeAllListeners('exit');
      resolve({ base: `http://127.0.0.1:${line.trim()}`, port: Number(line), stop: () => child.kill('SIGTERM') });
    });
  });
}

module.exports = { startServer };
