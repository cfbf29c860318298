#!/usr/bin/env node
// Checks the Roku channel in channel/ with the BrighterScript compiler and
// packs it into the zip that a Roku set in developer mode takes:
//   node scripts/package-channel.mjs [OUT_DIR]   (build/channel by default)
// Prints the zip's path; exits 1 with every diagnostic when the check fails.

import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ProgramBuilder, DiagnosticSeverity } from 'brighterscript';
import { createPackage } from 'roku-deploy';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const channelDir = path.join(root, 'channel');
export const packageName = 'solvarine-tv-channel';

// Every diagnostic bsc reports for the channel (errors, warnings and notes
// alike), one line each as "file:line:column code message".
export async function channelDiagnostics() {
  const builder = new ProgramBuilder();
  await builder.run({
    cwd: root,
    rootDir: channelDir,
    createPackage: false,
    copyToStaging: false,
    watch: false,
    showDiagnosticsInConsole: false,
    logLevel: 'off',
  });
  return builder.getDiagnostics()
    .filter((d) => d.severity !== DiagnosticSeverity.Hint)
    .map((d) => {
      const where = path.relative(root, d.file?.srcPath ?? d.file?.pathAbsolute ?? '?');
      return `${where}:${d.range.start.line + 1}:${d.range.start.character + 1} BS${d.code} ${d.message}`;
    });
}

// Writes OUT_DIR/solvarine-tv-channel.zip: the manifest at the top, then
// source/, components/ and images/ as they are in channel/.
export async function packageChannel(outDir) {
  mkdirSync(outDir, { recursive: true });
  const stagingDir = path.join(outDir, 'staging');
  rmSync(stagingDir, { recursive: true, force: true });
  await createPackage({
    rootDir: channelDir,
    files: ['manifest', 'source/**/*', 'components/**/*', 'images/**/*'],
    outDir,
    outFile: packageName,
    stagingDir,
    retainStagingDir: false,
  });
  return path.join(outDir, `${packageName}.zip`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const outDir = path.resolve(process.argv[2] ?? path.join(root, 'build', 'channel'));
  const diagnostics = await channelDiagnostics();
  if (diagnostics.length > 0) {
    console.error(diagnostics.join('\n'));
    process.exit(1);
  }
  console.log(await packageChannel(outDir));
}
