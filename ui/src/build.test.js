import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

// The executable embeds the page as exactly one document, one script and one style sheet,
// served under a policy without inline script or eval; a build that drifts breaks the shell.
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
let outDir
let files
let html

beforeAll(() => {
  outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vyre-page-build-'))
  // The real build command, outside the test runner's own environment. On a loaded machine it
  // takes minutes; the bound only catches a build that hangs.
  execFileSync(process.execPath, [path.join(root, 'node_modules/vite/bin/vite.js'), 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'], {
    cwd: root,
    env: { ...process.env, NODE_ENV: 'production' },
    stdio: ['ignore', 'ignore', 'inherit'],
  })
  files = fs.readdirSync(outDir, { recursive: true }).filter((f) => fs.statSync(path.join(outDir, f)).isFile())
  html = fs.readFileSync(path.join(outDir, 'index.html'), 'utf8')
}, 300_000)

afterAll(() => {
  if (outDir) fs.rmSync(outDir, { recursive: true, force: true })
})

describe('page build', () => {
  it('writes one page, one script and one style sheet named index-<tag>', () => {
    const assets = files.filter((f) => f !== 'index.html').map((f) => f.split(path.sep).join('/')).sort()
    expect(files).toContain('index.html')
    expect(assets).toHaveLength(2)
    // By kind, not by sorted name: the content tags decide which of the two sorts first.
    expect(assets.filter((f) => /^assets\/index-[\w-]{8}\.css$/.test(f))).toHaveLength(1)
    expect(assets.filter((f) => /^assets\/index-[\w-]{8}\.js$/.test(f))).toHaveLength(1)
  })

  it('refers to both with relative paths and the cross-origin attribute, and holds no inline script', () => {
    expect(html).toMatch(/<html lang="zh-CN" data-theme="dark">/)
    expect(html).toMatch(/<script type="module" crossorigin src="\.\/assets\/index-[\w-]{8}\.js"><\/script>/)
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\.\/assets\/index-[\w-]{8}\.css">/)
    const scripts = html.match(/<script\b[^>]*>[\s\S]*?<\/script>/g) ?? []
    expect(scripts).toHaveLength(1)
    expect(scripts[0]).toMatch(/<script[^>]*src=[^>]*><\/script>/)
    expect(html).not.toMatch(/\son[a-z]+=/i)
    expect(html).toMatch(/<div id="app"><\/div>/)
  })

  it('ships the runtime-only component build: nothing compiles templates or evaluates text', () => {
    const js = fs.readFileSync(path.join(outDir, files.find((f) => f.endsWith('.js'))), 'utf8')
    expect(js).not.toMatch(/new Function\(|\beval\(/)
    expect(js).toContain('3.5.') // the component runtime is bundled in, not fetched
  })
})
