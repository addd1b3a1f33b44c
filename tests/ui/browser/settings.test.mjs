// The settings sheet: preferences that reach settings.json and the page, and the vault
// maintenance of the security tab (password, verification, expansion, audit log), then
// locking by shortcut and by the idle watcher.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import {
  browserRow,
  button,
  closeSettings,
  eventually,
  openSettings,
  readJson,
  reloadPage,
  startApp,
  toast,
  unlockFromSidebar,
  writeFile,
} from './harness.mjs'

const PASSWORD = 'Settings#Vault1'
const NEW_PASSWORD = 'Changed#Vault22'
let app
let vaultPath

before(async () => {
  app = await startApp()
  const { host, page } = app
  vaultPath = path.join(host.dirs.work, 'settings.vyre')
  await host.invoke('create_vault', {
    req: { path: vaultPath, password: PASSWORD, sizeMb: 64, name: '设置库', hiddenReserveMb: 0, keyfilePath: null },
  })
  await host.invoke('import_paths', {
    paths: [writeFile(host, 'a.txt', 'alpha\n'), writeFile(host, 'b.txt', 'bravo\n')],
    dest: '',
  })
  await reloadPage(page)
  await page.locator('.vault-head', { hasText: '设置库' }).waitFor()
})

after(async () => {
  await app?.close()
})

const settingsFile = () => path.join(app.host.dataDir, 'settings.json')

test('the general tab saves each choice at once and the page follows the theme', async () => {
  const { page } = app
  const sheet = await openSettings(page)
  assert.equal(await sheet.locator('.sheet-tab.on').innerText(), '通用')

  await sheet.getByRole('combobox', { name: '主题' }).selectOption('light')
  assert.equal(await toast(page, '设置已保存'), 'ok')
  await eventually(async () => (await page.locator('html').getAttribute('data-theme')) === 'light', 'light theme')
  assert.equal(readJson(settingsFile()).theme, 'light')

  await sheet.getByRole('combobox', { name: '主题' }).selectOption('dark')
  await eventually(async () => (await page.locator('html').getAttribute('data-theme')) === 'dark', 'dark theme')

  await sheet.getByRole('switch', { name: '删除前确认' }).click()
  await eventually(() => readJson(settingsFile()).confirmDelete === false, 'confirmDelete stored')
  // The other controls keep their stored values while one is saved.
  assert.equal(readJson(settingsFile()).theme, 'dark')

  const autostart = sheet.getByRole('switch', { name: '开机自动启动' })
  assert.equal(await autostart.getAttribute('aria-checked'), 'false')
  await autostart.click()
  await eventually(async () => (await autostart.getAttribute('aria-checked')) === 'true', 'autostart on')

  await closeSettings(page)
  // A reopened sheet starts on the general tab and reads start-at-login back from the shell.
  await openSettings(page, '安全')
  await closeSettings(page)
  const reopened = await openSettings(page)
  assert.equal(await reopened.locator('.sheet-tab.on').innerText(), '通用')
  await eventually(
    async () => (await reopened.getByRole('switch', { name: '开机自动启动' }).getAttribute('aria-checked')) === 'true',
    'autostart read back',
  )
  await closeSettings(page)

  // With the confirmation off a delete runs at once.
  const row = browserRow(page, 'b.txt')
  await row.hover()
  await row.locator('.row-actions [title="删除"]').click()
  await toast(page, '已删除，数据块已被随机覆写')
  assert.equal(await page.locator('.modal').count(), 0)
})

test('verification checks every chunk and reports the counts', async () => {
  const { page } = app
  const sheet = await openSettings(page, '安全')
  await button(sheet, '开始校验').click()
  await sheet.locator('.badge.ok', { hasText: '全部通过' }).waitFor()
  await sheet.getByText('已检查 1 个文件、1 个数据块。').waitFor()
  await closeSettings(page)
})

test('expansion refuses less than 64 MB and grows the vault file', async () => {
  const { page } = app
  const sheet = await openSettings(page, '安全')
  const before = fs.statSync(vaultPath).size
  const amount = sheet.getByPlaceholder('追加 MB')
  await amount.fill('63')
  await button(sheet, '扩容').click()
  await sheet.getByText('单次至少扩容 64 MB').waitFor()
  assert.equal(fs.statSync(vaultPath).size, before)

  await amount.fill('64')
  await button(sheet, '扩容').click()
  await sheet.locator('.expand-message', { hasText: '已扩容，当前可用' }).waitFor()
  assert.ok(fs.statSync(vaultPath).size >= before + 64 * 1024 * 1024)
  // The new capacity reaches the sheet and the header through App's reload.
  const message = await sheet.locator('.expand-message').innerText()
  const capacity = message.replace('已扩容，当前可用 ', '').trim()
  await sheet.getByText(`当前 ${capacity}，追加空间后无需迁移数据。`).waitFor()
  await closeSettings(page)
  await eventually(async () => (await page.locator('.capacity').innerText()).includes(`/ ${capacity}`), 'header capacity')
})

test('a password change takes effect at the next unlock', async () => {
  const { page, host } = app
  const sheet = await openSettings(page, '安全')
  await sheet.getByPlaceholder('验证身份').fill(PASSWORD)
  await sheet.getByPlaceholder('至少 8 位').fill(NEW_PASSWORD)
  await sheet.getByPlaceholder('再输一次').fill(NEW_PASSWORD + '!')
  await button(sheet, '更新口令').click()
  assert.equal(await toast(page, '两次输入的新口令不一致'), 'error')

  await sheet.getByPlaceholder('再输一次').fill(NEW_PASSWORD)
  await button(sheet, '更新口令').click()
  assert.equal(await toast(page, '口令已更新（卷密钥不重加密，数据无损）'), 'ok')
  assert.equal(await sheet.getByPlaceholder('验证身份').inputValue(), '')

  // Locking from the sheet leaves it open on the security tab's empty state.
  await button(sheet, '立即锁定').click()
  await toast(page, '保险库已锁定')
  await sheet.getByText('请先解锁一个保险库，再查看安全设置。').waitFor()
  await closeSettings(page)

  const dialog = await unlockFromSidebar(page, host, { name: '设置库', password: PASSWORD })
  await dialog.locator('.hint', { hasText: '口令错误或容器不是该口令创建' }).waitFor()
  await dialog.getByPlaceholder('输入保险库口令').fill(NEW_PASSWORD)
  await button(dialog, '解锁').click()
  await toast(page, '已解锁「设置库」')
  await browserRow(page, 'a.txt').waitFor()
})

test('the audit log lists the operations and exports them as JSON lines', async () => {
  const { page, host } = app
  const sheet = await openSettings(page, '安全')
  await button(sheet, '刷新日志').click()
  const list = sheet.locator('.audit-list')
  await list.waitFor()
  const actions = await list.locator('.audit-action').allInnerTexts()
  for (const label of ['创建保险库', '导入加密', '删除', '完整性检查', '容量扩容', '改口令', '解锁']) {
    assert.ok(actions.includes(label), `audit shows ${label}`)
  }
  assert.equal(actions[0], '解锁')
  assert.match(await list.locator('.audit-time').first().innerText(), /^\d\d-\d\d \d\d:\d\d:\d\d$/)

  const dest = path.join(host.dirs.root, 'audit-export.jsonl')
  await host.dialog(dest)
  await button(sheet, '导出日志').click()
  const lines = await eventually(() => fs.existsSync(dest), 'audit file written').then(() =>
    fs.readFileSync(dest, 'utf8').trim().split('\n'),
  )
  assert.equal(await toast(page, `已导出 ${lines.length} 条日志`), 'ok')
  const records = lines.map((line) => JSON.parse(line))
  assert.deepEqual(Object.keys(records[0]), ['time', 'action', 'detail'])
  assert.ok(records.some((record) => record.action === 'change_password'))
  await closeSettings(page)
})

test('Ctrl+L locks the open vault', async () => {
  const { page } = app
  await page.locator('.vault-head').click()
  await page.keyboard.press('Control+L')
  assert.equal(await toast(page, '保险库已锁定'), 'info')
  await page.getByText('锁进保险箱').waitFor()
  assert.deepEqual(app.problems, [])
})
