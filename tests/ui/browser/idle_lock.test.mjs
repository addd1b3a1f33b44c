// The idle auto-lock as the user meets it: the minutes chosen in the settings sheet reach the
// back end's watcher, which locks the vault and tells the page why. The host runs the activity
// clock fast (one minute of idleness in two seconds) so the test does not wait real minutes.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { closeSettings, openSettings, readJson, reloadPage, startApp, toast } from './harness.mjs'

let app

before(async () => {
  app = await startApp({ extraEnv: { VYRE_TEST_IDLE_MINUTE_MS: '2000' } })
  const { host, page } = app
  await host.invoke('create_vault', {
    req: {
      path: path.join(host.dirs.work, 'idle.vyre'),
      password: 'Idle#Vault2026',
      sizeMb: 64,
      name: '空闲库',
      hiddenReserveMb: 0,
      keyfilePath: null,
    },
  })
  await reloadPage(page)
  await page.locator('.vault-head', { hasText: '空闲库' }).waitFor()
})

after(async () => {
  await app?.close()
})

test('after the chosen idle minutes the vault locks and the page says so', async () => {
  const { page, host } = app
  const sheet = await openSettings(page)
  await sheet.getByRole('combobox', { name: '空闲自动锁定' }).selectOption({ label: '1 分钟' })
  await toast(page, '设置已保存')
  assert.equal(readJson(path.join(host.dataDir, 'settings.json')).autoLockMinutes, 1)
  await closeSettings(page)

  assert.equal(await toast(page, '已因空闲自动锁定'), 'info')
  await page.locator('.vault-head').waitFor({ state: 'detached' })
  await page.getByText('锁进保险箱').waitFor()
  assert.equal(await host.invoke('current_vault'), null)
  assert.deepEqual(app.problems, [])
})
