// Creating, locking, unlocking, hidden volumes and destroying, driven through the page as a
// user does it, against the real back end.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import {
  button,
  createVaultByWizard,
  eventually,
  modal,
  openSettings,
  closeSettings,
  startApp,
  toast,
  unlockFromSidebar,
  writeFile,
} from './harness.mjs'

const PASSWORD = 'Contract#2026'
let app

before(async () => {
  app = await startApp()
})

after(async () => {
  await app?.close()
})

async function lockFromHeader(page) {
  await button(page.locator('.vault-head'), '锁定').click()
  assert.equal(await toast(page, '保险库已锁定'), 'info')
  await page.locator('.vault-head').waitFor({ state: 'detached' })
}

test('the create wizard checks its steps and creates a vault at the chosen location', async () => {
  const { page, host } = app
  await button(page, '新建保险库').first().click()
  const wizard = modal(page, '新建保险库')
  await wizard.waitFor()

  // Step 1: the 1024 MB tile is the default; the size check speaks before the name check.
  assert.equal((await wizard.locator('.choice.on .choice-title').innerText()).trim(), '1.0 GB')
  await button(wizard, '下一步').click()
  await wizard.getByText('请填写名称并选择保存位置').waitFor()
  // The custom size keeps only its digits: "1.5" reads as 15 MB, letters alone as nothing.
  const custom = wizard.getByPlaceholder('或自定义容量（MB），如 3072')
  await custom.fill('abc')
  await wizard.locator('.size-error', { hasText: '请输入容量' }).waitFor()
  await custom.fill('1.5')
  await button(wizard, '下一步').click()
  await wizard.locator('.wizard-error', { hasText: '最小 64 MB' }).waitFor()
  assert.equal(await wizard.locator('.choice.on').count(), 0)
  await custom.fill('6,4')
  await wizard.locator('.size-error').waitFor({ state: 'detached' })

  // The location comes from the save dialog; the name is taken from the chosen file.
  const chosen = path.join(host.dirs.work, '合同库')
  await host.dialog(chosen)
  await button(wizard, '选择').click()
  const locationField = wizard.getByPlaceholder('点击右侧选择 .vyre 文件保存位置')
  await eventually(async () => (await locationField.inputValue()) === `${chosen}.vyre`, 'location filled')
  assert.equal(await wizard.getByPlaceholder('例如：2026 年合同').inputValue(), '合同库')
  await button(wizard, '下一步').click()

  // Step 2: local password checks, then the strength label of a strong password.
  await wizard.getByPlaceholder('至少 8 位，建议 12 位以上').fill('short')
  await button(wizard, '下一步').click()
  await wizard.locator('.wizard-error', { hasText: '口令至少 8 位' }).waitFor()
  await wizard.getByPlaceholder('至少 8 位，建议 12 位以上').fill(PASSWORD)
  await wizard.getByPlaceholder('再输入一次').fill(PASSWORD + 'x')
  await wizard.getByText('两次输入不一致').waitFor()
  await button(wizard, '下一步').click()
  await wizard.locator('.wizard-error', { hasText: '两次输入的口令不一致' }).waitFor()
  await wizard.getByPlaceholder('再输入一次').fill(PASSWORD)
  await wizard.getByText('口令强度：很强').waitFor()
  await button(wizard, '下一步').click()

  // Step 3: the summary, then the vault is created and shown unlocked.
  const summary = await wizard.locator('.wizard-step').innerText()
  for (const text of ['64.0 MB', 'AES-256-GCM · 128 KB 分块', '未启用', '未预留', `${chosen}.vyre`]) {
    assert.ok(summary.includes(text), `summary shows ${text}`)
  }
  await button(wizard, '创建并解锁').click()
  assert.equal(await toast(page, '保险库「合同库」已创建并解锁'), 'ok')
  await wizard.waitFor({ state: 'detached' })

  const head = page.locator('.vault-head')
  assert.match(await head.locator('.vault-title').innerText(), /合同库\s*已解锁/)
  assert.equal((await head.locator('.vault-path').innerText()).trim(), `${chosen}.vyre`)
  await page.getByText('这个目录还是空的').waitFor()
  await page.getByText('0 项 · 加密算法 AES-256-GCM').waitFor()
  // The file is the chosen size less what does not fill a whole data slot.
  const size = fs.statSync(`${chosen}.vyre`).size
  assert.ok(size > 63 * 1024 * 1024 && size <= 64 * 1024 * 1024, `vault file of ${size} bytes`)
  await page.locator('.sidebar .vault-item.active', { hasText: '合同库' }).waitFor()
})

test('a create the back end refuses keeps the wizard on its last step with the text', async () => {
  const { page, host } = app
  await button(page, '新建保险库').first().click()
  const wizard = modal(page, '新建保险库')
  await wizard.getByPlaceholder('例如：2026 年合同').fill('重复')
  await wizard.getByPlaceholder('点击右侧选择 .vyre 文件保存位置').fill(path.join(host.dirs.work, '合同库.vyre'))
  await wizard.getByPlaceholder('或自定义容量（MB），如 3072').fill('64')
  await button(wizard, '下一步').click()
  await wizard.getByPlaceholder('至少 8 位，建议 12 位以上').fill(PASSWORD)
  await wizard.getByPlaceholder('再输入一次').fill(PASSWORD)
  await button(wizard, '下一步').click()
  await button(wizard, '创建并解锁').click()
  await wizard.locator('.wizard-error', { hasText: '路径已存在' }).waitFor()
  assert.equal(await button(wizard, '创建并解锁').isEnabled(), true)
  await button(wizard.locator('.modal-foot'), '取消').click()
  await wizard.waitFor({ state: 'detached' })
  await page.locator('.vault-head', { hasText: '合同库' }).waitFor()
})

test('a wrong password is refused in the unlock dialog, the right one opens the vault', async () => {
  const { page, host } = app
  await lockFromHeader(page)
  await page.getByText('锁进保险箱').waitFor()

  const dialog = await unlockFromSidebar(page, host, { name: '合同库', password: 'not-the-password' })
  await dialog.locator('.hint', { hasText: '口令错误或容器不是该口令创建' }).waitFor()
  assert.equal(await dialog.getByPlaceholder('输入保险库口令').inputValue(), 'not-the-password')

  await dialog.getByPlaceholder('输入保险库口令').fill(PASSWORD)
  await button(dialog, '解锁').click()
  assert.equal(await toast(page, '已解锁「合同库」'), 'ok')
  await dialog.waitFor({ state: 'detached' })
  await page.locator('.vault-head', { hasText: '合同库' }).waitFor()
})

test('a vault with a keyfile and a hidden reserve needs the keyfile, and its hidden volume opens with its own password', async () => {
  const { page, host } = app
  const keyfile = writeFile(host, 'keys/token.bin', Buffer.from('a keyfile can be any file at all'))
  const vaultPath = await createVaultByWizard(page, host, {
    name: '双因子库',
    sizeMb: 160,
    password: PASSWORD,
    keyfile,
    reserveMb: 64,
  })
  assert.ok(fs.existsSync(vaultPath))
  const head = page.locator('.vault-head')
  assert.equal(await head.locator('.badge', { hasText: '含隐藏卷' }).count(), 0)

  // Without the keyfile the password alone is refused; with it the vault opens.
  await lockFromHeader(page)
  let dialog = await unlockFromSidebar(page, host, { name: '双因子库', password: PASSWORD })
  await dialog.locator('.hint', { hasText: '口令错误或容器不是该口令创建' }).waitFor()
  await button(dialog, '取消').click()
  await unlockFromSidebar(page, host, { name: '双因子库', password: PASSWORD, keyfile })
  await toast(page, '已解锁「双因子库」')

  // The reserve offers a hidden volume: 64 MiB less the hidden volume's own metadata.
  const sheet = await openSettings(page, '安全')
  await sheet.getByText('已预留 60.0 MB 隐藏空间，尚未创建。').waitFor()
  await sheet.getByPlaceholder('隐藏卷口令').fill('Hidden#Secret9')
  await sheet.getByPlaceholder('确认口令').fill('Hidden#Secret8')
  await button(sheet, '创建').click()
  assert.equal(await toast(page, '两次输入的隐藏卷口令不一致'), 'error')
  await sheet.getByPlaceholder('确认口令').fill('Hidden#Secret9')
  await sheet.getByPlaceholder('MB').fill('16')
  await button(sheet, '创建').click()
  assert.equal(await toast(page, '隐藏卷已创建。请牢记：外层口令与隐藏卷口令必须不同'), 'ok')
  await sheet.getByText('本容器已存在隐藏卷。').waitFor()
  await closeSettings(page)
  await head.locator('.badge.neutral', { hasText: '含隐藏卷' }).waitFor()

  // The hidden password opens the hidden volume instead of the outer one.
  await lockFromHeader(page)
  dialog = await unlockFromSidebar(page, host, { name: '双因子库', password: 'Hidden#Secret9' })
  await dialog.waitFor({ state: 'detached' })
  await head.locator('.badge', { hasText: '隐藏卷' }).first().waitFor()
  assert.equal(await head.locator('.badge.neutral').count(), 0)
  assert.equal((await page.locator('.breadcrumb .crumb').first().innerText()).trim(), '隐藏卷')
  await page.getByText('这个目录还是空的').waitFor()
})

test('destroying asks for the password and removes the vault file from disk', async () => {
  const { page, host } = app
  await lockFromHeader(page)
  await unlockFromSidebar(page, host, { name: '合同库', password: PASSWORD })
  await toast(page, '已解锁「合同库」')
  const vaultPath = path.join(host.dirs.work, '合同库.vyre')

  await button(page.locator('.vault-head'), '销毁').click()
  const dialog = modal(page, '销毁保险库')
  await dialog.getByText('正在销毁「合同库」。容器文件将从磁盘删除，').waitFor()
  await button(dialog, '确认销毁').click()
  assert.equal(await toast(page, '请输入保险库口令以确认销毁'), 'error')
  assert.ok(fs.existsSync(vaultPath))

  await dialog.getByPlaceholder('输入口令确认销毁').fill(PASSWORD)
  await button(dialog, '确认销毁').click()
  assert.equal(await toast(page, '保险库「合同库」已销毁，文件已从磁盘删除'), 'ok')
  await dialog.waitFor({ state: 'detached' })
  assert.equal(fs.existsSync(vaultPath), false)
  await page.getByText('锁进保险箱').waitFor()
  await eventually(async () => (await page.locator('.sidebar .vault-item', { hasText: '合同库' }).count()) === 0, 'row forgotten')
  assert.deepEqual(app.problems, [])
})
