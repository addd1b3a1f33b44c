// The page's frame against the real back end: sidebar and welcome view with their recent
// rows, the unlock dialog's own checks, the dialog frame's ways of closing, the theme and
// the narrow-window layout, drops without a vault, re-attaching after a reload, and the
// policy's refusal of workers.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import {
  browserRow,
  button,
  callCount,
  callsSettled,
  eventually,
  modal,
  closeSettings,
  openSettings,
  rowNames,
  reloadPage,
  startApp,
  toast,
  writeFile,
} from './harness.mjs'

const PASSWORD = 'Frame#Vault2026'
// The version the whole build takes from the source tree's VERSION file.
const VERSION = fs.readFileSync(new URL('../../../VERSION', import.meta.url), 'utf8').trim()
let app
const vaults = {}

async function makeVault(host, name, file) {
  const vaultPath = path.join(host.dirs.work, file)
  await host.invoke('create_vault', {
    req: { path: vaultPath, password: PASSWORD, sizeMb: 64, name, hiddenReserveMb: 0, keyfilePath: null },
  })
  return vaultPath
}

async function lockFromHeader(page) {
  await button(page.locator('.vault-head'), '锁定').click()
  await page.locator('.vault-head').waitFor({ state: 'detached' })
}

before(async () => {
  app = await startApp()
})

after(async () => {
  await app?.close()
})

test('with no recent vaults the sidebar shows the note and the welcome page no recent section', async () => {
  const { page } = app
  assert.equal(await page.locator('.section-label').textContent(), '我的保险库0')
  assert.equal(
    (await page.locator('.sidebar-body').innerText()).includes('还没有保险库。\n点击上方按钮，三分钟就能建好自己的第一个。'),
    true,
  )
  await page.locator('.welcome .hero-title', { hasText: '把机密文件锁进保险箱' }).waitFor()
  assert.equal(await page.locator('.welcome .section-title', { hasText: '最近使用' }).count(), 0)
  assert.equal(await page.locator('.welcome .step').count(), 3)
})

test('the dark theme is the default, light overrides surfaces, anything else stays dark', async () => {
  const { page } = app
  const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor)
  const theme = (value) =>
    page.evaluate((v) => (v === null
      ? document.documentElement.removeAttribute('data-theme')
      : document.documentElement.setAttribute('data-theme', v)), value)
  const applied = await page.evaluate(() => document.documentElement.getAttribute('data-theme'))
  assert.ok(['dark', 'light'].includes(applied))

  await theme('light')
  assert.equal(await bg(), 'rgb(238, 242, 249)')
  // Fixed colours do not follow the theme.
  const primary = page.locator('.sidebar .btn-primary')
  assert.match(await primary.evaluate((b) => getComputedStyle(b).backgroundImage), /37, 99, 235/)
  for (const value of ['dark', 'sepia', null]) {
    await theme(value)
    assert.equal(await bg(), 'rgb(8, 11, 20)', `data-theme ${value}`)
  }
  await theme(applied)
})

test('the sidebar narrows to 240 px at a page width of 1020 px', async () => {
  const { page } = app
  const width = () => page.locator('.sidebar').evaluate((e) => e.getBoundingClientRect().width)
  const before = page.viewportSize()
  await page.setViewportSize({ width: 1020, height: 800 })
  assert.equal(await width(), 240)
  await page.setViewportSize({ width: 1021, height: 800 })
  assert.equal(await width(), 288)
  await page.setViewportSize(before)
})

test('files dropped with no vault open are refused with a message and no overlay', async () => {
  const { page, host } = app
  const file = writeFile(host, 'loose/a.txt', 'a')
  await host.drop('over')
  await host.drop('drop', [file])
  assert.equal(await toast(page, '请先解锁一个保险库，再拖入文件'), 'error')
  assert.equal(await page.locator('.drop-overlay').count(), 0)
})

test('recent rows: the open vault is marked, a missing file is dimmed, the remove button forgets', async () => {
  const { page, host } = app
  vaults.first = await makeVault(host, '第一库', 'first.vyre')
  vaults.second = await makeVault(host, '第二库', 'second.vyre')
  await reloadPage(page)
  await page.locator('.vault-head', { hasText: '第二库' }).waitFor()

  const rows = page.locator('.sidebar .vault-item')
  await eventually(async () => (await rows.count()) === 2, 'two recent rows')
  assert.deepEqual(await page.locator('.sidebar .vault-name').allInnerTexts(), ['第二库', '第一库'])
  const active = page.locator('.sidebar .vault-item.active')
  assert.equal(await active.count(), 1)
  assert.equal(await active.getAttribute('title'), vaults.second)
  assert.match(await page.locator('.sidebar .vault-sub').first().innerText(), /^\d+(\.\d)? MB · 刚刚$/)

  // The recent list is read afresh after a lock; the moved file then shows as missing.
  fs.renameSync(vaults.first, `${vaults.first}.moved`)
  await lockFromHeader(page)
  assert.equal(await page.locator('.sidebar .vault-item.active').count(), 0)
  const missing = page.locator('.sidebar .vault-item.missing')
  await missing.waitFor()
  assert.equal(await missing.locator('.vault-sub').innerText(), '文件已移动或删除')

  // Its welcome card is shown but does nothing; its sidebar row still opens the dialog.
  const card = page.locator('.recent-card', { hasText: '第一库' })
  await card.click()
  assert.equal(await modal(page, '解锁保险库').count(), 0)
  await missing.click()
  const dialog = modal(page, '解锁保险库')
  await dialog.waitFor()
  await dialog.locator('.icon-btn[title="关闭"]').click()
  await dialog.waitFor({ state: 'detached' })

  // Removing a row does not open its unlock dialog.
  await missing.hover()
  await missing.locator('.vault-more').click()
  await eventually(async () => (await rows.count()) === 1, 'row removed')
  assert.equal(await modal(page, '解锁保险库').count(), 0)
  assert.equal(await page.locator('.section-label .section-count').textContent(), '1')
  fs.renameSync(`${vaults.first}.moved`, vaults.first)
})

test('saving settings keeps the vaults opened since the page loaded its settings', async () => {
  const { page, host } = app
  // Both vaults were added to the recent list after the page read its settings.
  const before = (await host.invoke('recent_vaults')).map((r) => r.path)
  assert.equal(before.length, 1)
  const third = await makeVault(host, '第三库', 'third.vyre')
  await reloadPage(page)
  await page.locator('.vault-head', { hasText: '第三库' }).waitFor()
  await lockFromHeader(page)

  const sheet = await openSettings(page)
  await sheet.getByRole('combobox', { name: '主题' }).selectOption('light')
  assert.equal(await toast(page, '设置已保存'), 'ok')
  await closeSettings(page)
  const after = (await host.invoke('recent_vaults')).map((r) => r.path)
  assert.deepEqual(after, [third, ...before])
  await reloadPage(page)
  await eventually(async () => (await page.locator('.sidebar .vault-item').count()) === 2, 'rows kept')
})

test('the unlock dialog checks its fields, keeps a refusal shown while typing, and sends no keyfile once switched off', async () => {
  const { page, host } = app
  await page.locator('.sidebar .vault-item', { hasText: '第二库' }).click()
  const dialog = modal(page, '解锁保险库')
  await dialog.waitFor()
  assert.equal(await dialog.locator('.modal-sub').innerText(), '第二库')
  const field = dialog.getByPlaceholder('输入保险库口令')
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('placeholder')), '输入保险库口令')
  const error = dialog.locator('.hint')

  // Both checks run before anything is sent: the password first, then the keyfile.
  await dialog.locator('.switch').click()
  await field.press('Enter')
  assert.equal(await error.innerText(), '请输入口令')
  await field.fill('x')
  await button(dialog, '解锁').click()
  assert.equal(await error.innerText(), '请选择钥匙文件')

  // A keyfile chosen and then switched off is not sent: this vault has none.
  const keyfile = writeFile(host, 'keys/unused.key', 'not this vault\'s keyfile')
  await host.dialog(keyfile)
  await button(dialog, '选择').click()
  await eventually(async () => (await dialog.locator('input[readonly]').inputValue()) === keyfile, 'keyfile chosen')
  await dialog.locator('.switch').click()
  assert.equal(await dialog.locator('input[readonly]').count(), 0)

  await field.fill('wrong password')
  await field.press('Enter')
  await eventually(async () => (await error.count()) === 1 && (await error.innerText()) !== '请选择钥匙文件', 'refusal shown')
  const refusal = await error.innerText()
  assert.ok(refusal.length > 0)
  await field.fill('still typing')
  assert.equal(await error.innerText(), refusal)

  // A cancelled picker keeps the chosen path; switching back on shows it again.
  await dialog.locator('.switch').click()
  const picks = await callCount(page, 'plugin:dialog|open')
  await host.dialog(null)
  await button(dialog, '选择').click()
  await callsSettled(page, 'plugin:dialog|open', picks + 1)
  assert.equal(await dialog.locator('input[readonly]').inputValue(), keyfile)
  await dialog.locator('.switch').click()

  await field.fill(PASSWORD)
  await field.press('Enter')
  assert.equal(await toast(page, '已解锁「第二库」'), 'ok')
  await dialog.waitFor({ state: 'detached' })
  await page.locator('.vault-head', { hasText: '第二库' }).waitFor()
})

test('a dialog closes on a press on its mask, not on a drag that starts inside it', async () => {
  const { page } = app
  await button(page.locator('.sidebar'), '关于').click()
  const about = modal(page, '关于 维岩 Vyrestone')
  await about.waitFor()
  await about.getByText(`AES-256 文件加密保险箱 · v${VERSION}`).waitFor()
  const box = await about.boundingBox()
  await page.mouse.move(box.x + 40, box.y + 40)
  await page.mouse.down()
  await page.mouse.move(4, 4)
  await page.mouse.up()
  assert.equal(await about.count(), 1)
  await page.mouse.click(4, 4, { button: 'right' })
  await about.waitFor({ state: 'detached' })
})

test('one Escape closes both the confirmation and the preview under it', async () => {
  const { page, host } = app
  const note = writeFile(host, 'in/frame-note.txt', 'frame note\n')
  await host.dialog([note])
  await button(page.locator('.vault-head'), '导入文件').click()
  assert.equal(await toast(page, '已加密存入 1 个文件 · 11 B'), 'ok')
  await browserRow(page, 'frame-note.txt').dblclick()
  const preview = modal(page, 'frame-note.txt')
  await preview.locator('pre.preview-text').waitFor()

  // The delete of the previewed row asks first; the confirmation lies above the preview.
  await page.evaluate(() => {
    const row = [...document.querySelectorAll('.file-row')].find((r) => r.textContent.includes('frame-note.txt'))
    row.querySelector('.row-actions [title="删除"]').click()
  })
  const confirm = modal(page, '删除文件')
  await confirm.getByText('确定删除「frame-note.txt」？数据将以随机字节覆写，无法恢复。').waitFor()
  await page.keyboard.press('Escape')
  await confirm.waitFor({ state: 'detached' })
  await preview.waitFor({ state: 'detached' })
  assert.deepEqual(await rowNames(page), ['frame-note.txt'])
})

test('a reload shows the vault the back end still holds open, at its root, without a password', async () => {
  const { page } = app
  await reloadPage(page)
  await page.locator('.vault-head', { hasText: '第二库' }).waitFor()
  assert.equal(await modal(page, '解锁保险库').count(), 0)
  await eventually(async () => (await rowNames(page)).includes('frame-note.txt'), 'listing back')
  // Shift held: the key is compared lower-cased.
  // The page adds its key listeners only once its subscriptions are made at mount, so the
  // shortcut is pressed until it takes; once the vault is locked it does nothing more.
  await page.locator('.vault-head').click()
  await eventually(async () => {
    if ((await page.locator('.vault-head').count()) === 0) return true
    await page.keyboard.press('Control+Shift+L')
    return false
  }, 'lock by Ctrl+Shift+L')
  assert.equal(await toast(page, '保险库已锁定'), 'info')
  await page.locator('.welcome').waitFor()
  // Ctrl+O without a vault opens nothing and sends nothing. The shortcut's handler has run by
  // the time the key press is answered: a picker it asked for would be counted already.
  const picks = await callCount(page, 'plugin:dialog|open')
  await page.keyboard.press('Control+o')
  assert.equal(await callCount(page, 'plugin:dialog|open'), picks)
  assert.equal(await page.locator('.vault-head').count(), 0)
})

test('the page policy lets no worker of any kind start, not even from the page origin', async () => {
  const { page } = app
  // Each start is refused by worker-src, whose violation the page hears; without that directive
  // a worker of the page's own origin would be allowed.
  const refusedBy = await page.evaluate(async () => {
    const script = document.querySelector('script[type="module"]').src
    const starts = {
      dedicated: () => new Worker(script, { type: 'module' }),
      shared: () => new SharedWorker(script, { type: 'module' }),
      service: () => navigator.serviceWorker.register(script, { type: 'module' }),
    }
    const refused = {}
    for (const [kind, start] of Object.entries(starts)) {
      const violation = new Promise((resolve) => {
        const heard = (event) => {
          document.removeEventListener('securitypolicyviolation', heard)
          resolve(event.effectiveDirective)
        }
        document.addEventListener('securitypolicyviolation', heard)
        setTimeout(() => resolve('no violation within 30 s'), 30_000)
      })
      try {
        await start()
      } catch {
        // Refused at once, or the registration rejected: the violation says by what.
      }
      refused[kind] = await violation
    }
    return refused
  })
  assert.deepEqual(refusedBy, { dedicated: 'worker-src', shared: 'worker-src', service: 'worker-src' })
})
