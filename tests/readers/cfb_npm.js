#!/usr/bin/env node
// Dumps a compound file's tree as the npm "cfb" reader sees it: one "KIND SIZE SHA256 CLSID PATH"
// line per entry (R root, D storage, S stream). Usage: node cfb_npm.js FILE
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const CFB = require('cfb');

function main() {
  const file = process.argv[2];
  if (!file) {
    process.stderr.write('usage: cfb_npm.js FILE\n');
    process.exit(2);
  }
  // WTF makes the reader throw on structural faults instead of working around them.
  const cfb = CFB.read(fs.readFileSync(file), { type: 'buffer', WTF: true });
  const lines = [];
  cfb.FullPaths.forEach((full, i) => {
    const e = cfb.FileIndex[i];
    const clsid = e.clsid || '0'.repeat(32);
    // Paths start with the root's name and storages end in "/".
    const path = full.replace(/^[^/]*\//, '').replace(/\/$/, '');
    if (e.type === 5) {
      lines.push(`R 0 - ${clsid} `);
    } else if (e.type === 1) {
      lines.push(`D 0 - ${clsid} ${path}`);
    } else if (e.type === 2) {
      const content = e.content || Buffer.alloc(0);
      if (content.length !== e.size) throw new Error(`${path}: ${content.length} bytes of ${e.size}`);
      const sha = crypto.createHash('sha256').update(content).digest('hex');
      lines.push(`S ${e.size} ${sha} ${clsid} ${path}`);
    }
  });
  process.stdout.write(lines.join('\n') + '\n');
}

main();
