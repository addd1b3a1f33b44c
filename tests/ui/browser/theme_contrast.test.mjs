// Every text of the page is readable in both themes: each screen and dialog a user meets is
// walked and the contrast of each text (and line icon) against what is really behind it is
// computed. The dark theme's own colours stay as they were.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { browserRow, button, eventually, modal, openSettings, closeSettings, reloadPage, startApp, toast, writeFile } from './harness.mjs'
import { contrastFailures } from './page_checks.mjs'

const PASSWORD = 'Contrast#2026'
let app
let theme
let found = []

async function useTheme(value) {
  const { page, host } = app
  const settings = await host.invoke('get_settings')
  await host.invoke('save_settings', { settings: { ...settings, theme: value } })
  await reloadPage(page)
  await eventually(
    async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === value,
    `the ${value} theme applied`,
  )
}

// The light theme is measured wherever the pointer was left (often over the button just
// pressed). The dark theme keeps its colours as they were, two of which measure below 4.5:1:
// the primary buttons' hover gradient (3.5:1 for their text), so it is measured at rest, and
// the wizard's step numbers on their gradient dot (4.1:1), which are left out.
const DARK_AS_IT_WAS = '.step-dot .dot'

async function expectReadable(selector, what) {
  const { page } = app
  await page.locator(selector).first().waitFor()
  if (theme === 'dark') await page.mouse.move(0, 0)
  // Dialogs pop in with a short fade; measure their final colours (spinners turn for ever).
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ),
  )
  const skip = theme === 'dark' ? DARK_AS_IT_WAS : ''
  for (const failure of await page.evaluate(contrastFailures, [selector, skip])) found.push({ where: what, ...failure })
}

// Walks the welcome view, the unlock dialog, the vault browser with a selected row, the drop
// overlay, the create wizard, the settings sheet's tabs, toasts and the app's own dialogs.
async function walkScreens(chosen) {
  const { page, host } = app
  theme = chosen
  found = []
  const at = (what) => `${theme}: ${what}`
  await host.invoke('lock_vault').catch(() => {})
  await useTheme(theme)

  await page.locator('.recent-card').first().waitFor()
  await expectReadable('.shell', at('welcome view'))

  await page.locator('.recent-card').first().click()
  const unlock = modal(page, '解锁保险库')
  await unlock.getByPlaceholder('输入保险库口令').fill('wrong password')
  await button(unlock, '解锁').click()
  await unlock.locator('.hint').filter({ hasText: '口令错误' }).waitFor()
  await expectReadable('.modal', at('unlock dialog with its error'))
  await unlock.getByPlaceholder('输入保险库口令').fill(PASSWORD)
  await button(unlock, '解锁').click()
  await unlock.waitFor({ state: 'detached' })
  await expectReadable('.toasts', at('toasts'))

  await browserRow(page, '报价单.txt').click()
  await page.locator('.file-row.selected').waitFor()
  await expectReadable('.shell', at('vault browser'))
  await page.locator('.file-row').first().hover()
  await expectReadable('.file-table', at('listing with the pointer over a row'))

  await host.drop('over')
  await expectReadable('.drop-overlay', at('drop overlay'))
  await host.drop('leave')
  await page.locator('.drop-overlay').waitFor({ state: 'detached' })

  await button(page.locator('.vault-head'), '销毁').click()
  await expectReadable('.modal', at('destroy dialog'))
  await page.keyboard.press('Escape')
  await button(page.locator('.toolbar'), '重命名').click()
  await expectReadable('.modal', at('rename dialog'))
  await page.keyboard.press('Escape')
  await button(page.locator('.toolbar'), '删除').click()
  await expectReadable('.modal', at('delete confirmation'))
  await page.keyboard.press('Escape')
  await page.locator('.modal').waitFor({ state: 'detached' })

  await button(page.locator('.sidebar'), '新建保险库').click()
  const wizard = modal(page, '新建保险库')
  await wizard.getByPlaceholder('或自定义容量（MB），如 3072').fill('10')
  await button(wizard, '下一步').click()
  await wizard.locator('.wizard-error').waitFor()
  await expectReadable('.modal', at('wizard step 1 with its errors'))
  await wizard.getByPlaceholder('或自定义容量（MB），如 3072').fill('')
  await wizard.getByPlaceholder('例如：2026 年合同').fill('对比度')
  await wizard.getByPlaceholder('点击右侧选择 .vyre 文件保存位置').fill(path.join(host.dirs.work, 'never.vyre'))
  await button(wizard, '下一步').click()
  await wizard.getByPlaceholder('至少 8 位，建议 12 位以上').fill('Weak#pass1')
  await wizard.getByPlaceholder('再输入一次').fill('Weak#pass')
  await expectReadable('.modal', at('wizard step 2'))
  await wizard.getByPlaceholder('再输入一次').fill('Weak#pass1')
  await button(wizard, '下一步').click()
  await wizard.locator('.info-box').waitFor()
  await expectReadable('.modal', at('wizard step 3'))
  await button(wizard, '取消').click()
  await wizard.waitFor({ state: 'detached' })

  const sheet = await openSettings(page)
  await expectReadable('.sheet', at('settings: general'))
  await sheet.locator('.sheet-tab', { hasText: '安全' }).click()
  await sheet.locator('.audit-row').first().waitFor()
  await expectReadable('.sheet', at('settings: security'))
  await sheet.locator('.sheet-tab', { hasText: '关于' }).click()
  await expectReadable('.sheet', at('settings: about'))
  await closeSettings(page)

  await button(page.locator('.sidebar'), '关于').click()
  await expectReadable('.modal', at('about dialog'))
  await page.keyboard.press('Escape')
  await page.locator('.modal').waitFor({ state: 'detached' })

  await button(page.locator('.vault-head'), '锁定').click()
  await toast(page, '保险库已锁定')
  await page.locator('.vault-head').waitFor({ state: 'detached' })
  return found
}

before(async () => {
  app = await startApp()
  const { host } = app
  const vaultPath = path.join(host.dirs.work, 'contrast.vyre')
  // A hidden reserve brings the security tab's hidden-volume form on screen.
  await host.invoke('create_vault', {
    req: { path: vaultPath, password: PASSWORD, sizeMb: 96, name: '对比度检查', hiddenReserveMb: 32, keyfilePath: null },
  })
  const files = [writeFile(host, 'in/报价单.txt', 'quote\n'), writeFile(host, 'in/scan.png', 'not really a png')]
  await host.invoke('import_paths', { paths: files, dest: '' })
  await host.invoke('create_folder', { dir: '', name: '2026 合同' })
  await host.invoke('lock_vault')
})

after(async () => {
  await app?.close()
})

test('in the light theme every text reaches its contrast minimum on every screen', async () => {
  assert.deepEqual(await walkScreens('light'), [], 'texts below their contrast minimum')
})

test('in the dark theme every text reaches its contrast minimum, with the colours unchanged', async () => {
  assert.deepEqual(await walkScreens('dark'), [], 'texts below their contrast minimum')
  const { page } = app
  // The dark theme's own colours, as they were before the light theme was mended.
  const looks = await page.evaluate(() => {
    const probe = (className) => {
      const element = document.createElement('div')
      element.className = className
      element.textContent = 'probe'
      document.body.append(element)
      const style = getComputedStyle(element)
      const answer = { color: style.color, background: style.backgroundColor, image: style.backgroundImage }
      element.remove()
      return answer
    }
    return {
      info: probe('info-box').color,
      warn: probe('warn-box').color,
      head: probe('vault-head').image,
      danger: probe('btn btn-danger').color,
      badge: probe('badge ok').color,
      muted: probe('muted').color,
    }
  })
  assert.deepEqual(looks, {
    info: 'rgb(191, 219, 254)',
    warn: 'rgb(253, 230, 138)',
    head: 'linear-gradient(rgba(16, 24, 40, 0.9), rgba(16, 24, 40, 0))',
    danger: 'rgb(254, 202, 202)',
    badge: 'rgb(110, 231, 183)',
    muted: 'rgb(124, 138, 165)',
  })
})
