// Shared set-up for the browser tests: starts the loopback test host with private data
// folders, drives Debian's Chromium through playwright-core against it, and offers the
// test-host extras (queued dialog answers, simulated drops, direct commands).
//
// Every wait has a limit so a broken flow fails instead of hanging the suite.
import { spawn } from 'node:child_process'
import { createRequire } from 'node:module'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
export const repoRoot = path.resolve(here, '..', '..', '..')
const requireFromUi = createRequire(path.join(repoRoot, 'ui', 'package.json'))
const { chromium } = requireFromUi('playwright-core')

export const STEP_TIMEOUT_MS = 60_000
const READY_TIMEOUT_MS = 60_000
const CHROMIUM = '/usr/bin/chromium'
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]
const APP_ID = 'com.tolvek.vyrestone'

function hostBinary() {
  const fromEnv = process.env.VYRE_TEST_HOST
  if (fromEnv) return fromEnv
  for (const dir of ['build/release', 'build/asan', 'build-ui-b']) {
    const candidate = path.join(repoRoot, dir, 'tests', 'host', 'vyrestone-test-host')
    if (fs.existsSync(candidate)) return candidate
  }
  throw new Error('set VYRE_TEST_HOST to the vyrestone-test-host binary')
}

function withTimeout(promise, ms, what) {
  let timer
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms)
  })
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer))
}

// Starts one test host on its own temporary folders and waits for its READY line.
export async function startHost({ extraEnv = {}, args = [] } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vyre-browser-'))
  const dirs = {
    root,
    home: path.join(root, 'home'),
    data: path.join(root, 'data'),
    config: path.join(root, 'config'),
    work: path.join(root, 'work'),
  }
  for (const dir of [dirs.home, dirs.data, dirs.config, dirs.work]) fs.mkdirSync(dir, { recursive: true })
  const logPath = path.join(root, 'host.log')
  const log = fs.openSync(logPath, 'a')
  const child = spawn(hostBinary(), args, {
    env: {
      ...process.env,
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.data,
      XDG_CONFIG_HOME: dirs.config,
      ...extraEnv,
    },
    stdio: ['ignore', 'pipe', log],
  })
  const ready = new Promise((resolve, reject) => {
    let buffered = ''
    child.stdout.on('data', (chunk) => {
      buffered += chunk.toString()
      const match = /^READY (\d+) (\S+)/m.exec(buffered)
      if (match) resolve({ port: Number(match[1]), token: match[2] })
    })
    child.once('exit', (code) => reject(new Error(`test host exited (${code}) before READY; see ${logPath}`)))
    child.once('error', reject)
  })
  const { port, token } = await withTimeout(ready, READY_TIMEOUT_MS, 'test host start')
  child.stdout.resume()
  const base = `http://127.0.0.1:${port}`

  async function post(route, body) {
    const response = await withTimeout(
      fetch(base + route, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Vyre-Token': token },
        body: JSON.stringify(body),
      }),
      STEP_TIMEOUT_MS,
      `POST ${route}`,
    )
    const text = await response.text()
    if (!response.ok) throw new Error(`POST ${route}: HTTP ${response.status} ${text}`)
    return text ? JSON.parse(text) : null
  }

  return {
    dirs,
    port,
    token,
    base,
    pageUrl: `${base}/index.html?token=${encodeURIComponent(token)}`,
    dataDir: path.join(dirs.data, APP_ID),
    // Queues answers for the next open/save/message dialogs, in order.
    dialog: (...answers) => post('/test/dialog', { answers }),
    drop: (type, paths = []) => post('/test/drop', { type, paths }),
    async invoke(cmd, args = {}) {
      const answer = await post('/invoke', { cmd, args })
      if (!answer.ok) throw new Error(answer.error)
      return answer.value
    },
    // Ends the host and removes its folders (kept when VYRE_KEEP_TEST_DIRS is set). A sanitizer
    // report in the host's log fails the run even when every page step passed.
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((resolve) => child.once('exit', resolve))
        child.kill('SIGTERM')
        const timer = setTimeout(() => child.kill('SIGKILL'), 15_000)
        await gone
        clearTimeout(timer)
      }
      fs.closeSync(log)
      const text = fs.readFileSync(logPath, 'utf8')
      const sanitizer = /(AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:)/.test(text)
      if (!process.env.VYRE_KEEP_TEST_DIRS && !sanitizer) fs.rmSync(root, { recursive: true, force: true })
      if (sanitizer) throw new Error(`sanitizer report from the test host; see ${logPath}`)
    },
  }
}

// A fresh Chromium profile whose page may only talk to the loopback host.
export async function openBrowser(host) {
  const profile = fs.mkdtempSync(path.join(host.dirs.root, 'profile-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1360, height: 860 },
    locale: 'zh-CN',
    timeout: READY_TIMEOUT_MS,
  })
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url())
    if (url.hostname === '127.0.0.1' || url.protocol === 'data:') return route.continue()
    return route.abort()
  })
  await context.addInitScript(recordToasts)
  context.setDefaultTimeout(STEP_TIMEOUT_MS)
  const page = context.pages()[0] ?? (await context.newPage())
  const problems = []
  page.on('pageerror', (error) => problems.push(String(error)))
  await page.goto(host.pageUrl)
  await pageStarted(page)
  return { context, page, problems }
}

// The page's start-up ends with its three event subscriptions (locks, listing changes, drops).
// Once each is answered and handled, the page shows what the back end held when it loaded and
// hears every event from then on; the load event alone comes long before that.
export async function pageStarted(page) {
  await page.locator('.shell').waitFor()
  await callsSettled(page, 'plugin:event|listen', 3)
}

export async function reloadPage(page) {
  await page.reload()
  await pageStarted(page)
}

// Starts a host and a browser on its page; `close` ends both.
export async function startApp(options) {
  const host = await startHost(options)
  try {
    const browser = await openBrowser(host)
    return {
      host,
      ...browser,
      async close() {
        await browser.context.close().catch(() => {})
        await host.stop()
      },
    }
  } catch (error) {
    await host.stop()
    throw error
  }
}

// Every toast the page shows, recorded as it is inserted: a toast lives 3.2 s, which a loaded
// machine can miss between two steps of a test.
function recordToasts() {
  window.__toastLog = []
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeType !== 1) continue
        const toasts = node.matches('.toast') ? [node] : [...node.querySelectorAll('.toast')]
        for (const item of toasts) {
          window.__toastLog.push({ text: item.textContent.trim(), classes: item.className, seen: false })
        }
      }
    }
  }).observe(document, { childList: true, subtree: true })
}

// Waits for the oldest not yet awaited toast holding the text; answers its kind
// ("ok", "info" or "error").
export async function toast(page, text) {
  const found = await page.waitForFunction(
    (wanted) => {
      const entry = (window.__toastLog ?? []).find((item) => !item.seen && item.text.includes(wanted))
      if (!entry) return null
      entry.seen = true
      return entry.classes
    },
    text,
    { timeout: STEP_TIMEOUT_MS, polling: 50 },
  )
  const classes = String(await found.jsonValue()).split(/\s+/)
  return ['ok', 'error', 'info'].find((kind) => classes.includes(kind)) ?? ''
}

// How many calls of `cmd` the page has made so far (the test host's bridge notes each one).
export async function callCount(page, cmd) {
  return page.evaluate((name) => window.__vyreTestCalls.filter((c) => c.cmd === name).length, cmd)
}

// Waits until the page has made `count` calls of `cmd` and handled the answer of every one.
export async function callsSettled(page, cmd, count) {
  await page.waitForFunction(
    ([name, wanted]) => {
      const made = window.__vyreTestCalls.filter((c) => c.cmd === name)
      return made.length >= wanted && made.every((c) => c.settled)
    },
    [cmd, count],
    { timeout: STEP_TIMEOUT_MS, polling: 50 },
  )
}

export function button(scope, name) {
  return scope.getByRole('button', { name, exact: true })
}

export function modal(page, title) {
  return page.locator('.modal', { has: page.locator('.modal-title', { hasText: title }) })
}

export function browserRow(page, name) {
  return page.locator('.file-row', { has: page.locator('.file-name', { hasText: name }) })
}

export async function rowNames(page) {
  return page.locator('.file-row .file-name').allInnerTexts().then((texts) => texts.map((t) => t.trim()))
}

// Writes a host file under the test's work folder and answers its path.
export function writeFile(host, relative, content) {
  const file = path.join(host.dirs.work, relative)
  fs.mkdirSync(path.dirname(file), { recursive: true })
  fs.writeFileSync(file, content)
  return file
}

// Drives the create wizard with a typed location; answers the vault's path.
export async function createVaultByWizard(page, host, {
  name,
  file = `${name}.vyre`,
  sizeMb = 64,
  password,
  keyfile = null,
  reserveMb = null,
}) {
  const vaultPath = path.join(host.dirs.work, file)
  await button(page, '新建保险库').first().click()
  const wizard = modal(page, '新建保险库')
  await wizard.getByPlaceholder('例如：2026 年合同').fill(name)
  await wizard.getByPlaceholder('点击右侧选择 .vyre 文件保存位置').fill(vaultPath)
  await wizard.getByPlaceholder('或自定义容量（MB），如 3072').fill(String(sizeMb))
  await button(wizard, '下一步').click()
  await wizard.getByPlaceholder('至少 8 位，建议 12 位以上').fill(password)
  await wizard.getByPlaceholder('再输入一次').fill(password)
  if (keyfile) {
    await wizard.getByRole('switch', { name: '钥匙文件双因子' }).click()
    await host.dialog(keyfile)
    await button(wizard, '选择').click()
    await eventually(async () => (await wizard.locator('input[readonly]').inputValue()) === keyfile, 'keyfile chosen')
  }
  if (reserveMb !== null) {
    await wizard.getByRole('switch', { name: '预留隐藏卷空间' }).click()
    await wizard.locator('input[type="number"]').fill(String(reserveMb))
  }
  await button(wizard, '下一步').click()
  await button(wizard, '创建并解锁').click()
  await toast(page, `保险库「${name}」已创建并解锁`)
  await wizard.waitFor({ state: 'detached' })
  return vaultPath
}

// Unlocks the vault of a sidebar row through the unlock dialog.
export async function unlockFromSidebar(page, host, { name, password, keyfile = null }) {
  await page.locator('.sidebar .vault-item', { hasText: name }).first().click()
  const dialog = modal(page, '解锁保险库')
  await dialog.getByPlaceholder('输入保险库口令').fill(password)
  if (keyfile) {
    await dialog.locator('.switch').click()
    await host.dialog(keyfile)
    await button(dialog, '选择').click()
    await eventually(async () => (await dialog.locator('input[readonly]').inputValue()) === keyfile, 'keyfile chosen')
  }
  await button(dialog, '解锁').click()
  return dialog
}

export async function openSettings(page, tab = null) {
  await button(page.locator('.sidebar'), '设置').click()
  const sheet = page.locator('.sheet')
  await sheet.waitFor()
  if (tab) await sheet.locator('.sheet-tab', { hasText: tab }).click()
  return sheet
}

export async function closeSettings(page) {
  await page.locator('.sheet .sheet-tab', { hasText: '关闭' }).click()
  await page.locator('.sheet').waitFor({ state: 'detached' })
}

// Polls a condition until it holds or the step's time is up.
export async function eventually(check, what, timeoutMs = STEP_TIMEOUT_MS) {
  const end = Date.now() + timeoutMs
  for (;;) {
    if (await check()) return
    if (Date.now() > end) throw new Error(`timed out waiting for: ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

export function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'))
}
