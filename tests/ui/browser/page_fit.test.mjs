// The page at the two window sizes a user meets (the window's default and its minimum), with
// the longest names a vault accepts: the listing and the vault header keep their layout, toasts
// never hide or take the controls of an open dialog, fields and buttons on one row line up,
// and the create wizard's error line follows its fields.
import { after, before, beforeEach, test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { button, eventually, modal, openSettings, closeSettings, reloadPage, startApp, writeFile } from './harness.mjs'
import { cutOnOneLine } from './page_checks.mjs'

const PASSWORD = 'Fit#Vault2026'
const SIZES = [
  { width: 1180, height: 760 },
  { width: 980, height: 640 },
]
// 58 CJK characters (174 bytes) and ".txt": the longest name of an entry a vault accepts.
const LONG = Array.from({ length: 58 }, (_, i) => '二〇二六年度客户合同扫描件与报价单汇总'[i % 19]).join('')
const LONG_FILE = `${LONG}.txt`
const LONG_FOLDER = LONG
const VAULT_NAME = LONG

let app

async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
}

async function atSize(page, size) {
  await page.setViewportSize(size)
  await eventually(
    async () => (await page.evaluate(() => [innerWidth, innerHeight])).join() === `${size.width},${size.height}`,
    'window size',
  )
  await settle(page)
}

before(async () => {
  app = await startApp()
})

after(async () => {
  await app?.close()
})

// Each case starts from a freshly loaded page, without a dialog left open by another.
beforeEach(async () => {
  await reloadPage(app.page)
})

test('toasts never cover or take the footer buttons of an open dialog', async () => {
  const { page, host } = app
  // A dropped file without an open vault raises an error toast, which lives 6 s. Drops reach
  // the page once it has subscribed to them at the end of its start-up: the first is repeated
  // until its toast shows.
  const dropped = writeFile(host, 'drop/letter.txt', 'letter\n')
  const raiseToasts = async () => {
    await eventually(async () => {
      await host.drop('drop', [dropped])
      return (await page.locator('.toast', { hasText: '请先解锁一个保险库，再拖入文件' }).count()) > 0
    }, 'a toast raised by a drop')
    for (let i = 0; i < 2; i++) await host.drop('drop', [dropped])
    await eventually(async () => (await page.locator('.toast').count()) >= 3, 'three toasts')
  }

  // Footer buttons (and the close button) of the topmost dialog, checked while toasts show.
  const checkDialog = async (what) => {
    await eventually(async () => {
      await raiseToasts()
      const report = await page.evaluate(() => {
        const toasts = [...document.querySelectorAll('.toast')].map((t) => t.getBoundingClientRect())
        const masks = document.querySelectorAll('.modal-mask')
        const top = masks[masks.length - 1]
        const controls = [...top.querySelectorAll('.modal-foot button, .modal-head button')]
        const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom
        return {
          toasts: toasts.length,
          controls: controls.map((control) => {
            const box = control.getBoundingClientRect()
            const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
            return {
              name: control.textContent.trim() || control.title,
              reached: hit !== null && hit.closest('button') === control,
              covered: toasts.some((t) => overlaps(t, box)),
              inside: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
            }
          }),
        }
      })
      if (report.toasts === 0) return false // they went before the check: raise them again
      assert.ok(report.controls.length > 0, `${what}: no footer buttons`)
      for (const control of report.controls) {
        assert.deepEqual(
          { reached: control.reached, covered: control.covered, inside: control.inside },
          { reached: true, covered: false, inside: true },
          `${what}: ${control.name}`,
        )
      }
      return true
    }, `${what} checked with toasts showing`)
  }

  for (const size of SIZES) {
    await atSize(page, size)
    const at = `${size.width}x${size.height}`

    await button(page.locator('.sidebar'), '关于').click()
    const about = modal(page, '关于 维岩 Vyrestone')
    await about.waitFor()
    await checkDialog(`about at ${at}`)
    await button(about, '知道了').click()
    await about.waitFor({ state: 'detached' })

    await button(page.locator('.sidebar'), '新建保险库').click()
    const wizard = modal(page, '新建保险库')
    await wizard.waitFor()
    await checkDialog(`wizard step 1 at ${at}`)
    await wizard.getByPlaceholder('例如：2026 年合同').fill('toast')
    await wizard.getByPlaceholder('点击右侧选择 .vyre 文件保存位置').fill(path.join(host.dirs.work, 'toast.vyre'))
    await button(wizard, '下一步').click()
    await wizard.getByPlaceholder('再输入一次').waitFor()
    await checkDialog(`wizard step 2 at ${at}`)
    await button(wizard, '取消').click()
    await wizard.waitFor({ state: 'detached' })
  }
})

test('the create wizard drops a stale error when its field changes', async () => {
  const { page } = app
  await atSize(page, SIZES[0])
  await button(page.locator('.sidebar'), '新建保险库').click()
  const wizard = modal(page, '新建保险库')
  const custom = wizard.getByPlaceholder('或自定义容量（MB），如 3072')
  const errorLine = wizard.locator('.wizard-error')

  await custom.fill('10')
  await button(wizard, '下一步').click()
  await errorLine.filter({ hasText: '最小 64 MB' }).waitFor()
  // Now no size at all: the live hint says "请输入容量" and the error line no longer says "最小 64 MB".
  await custom.fill('0')
  await wizard.locator('.size-error', { hasText: '请输入容量' }).waitFor()
  await errorLine.waitFor({ state: 'detached' })
  await button(wizard, '下一步').click()
  await errorLine.filter({ hasText: '请输入容量' }).waitFor()
  await custom.fill('3072')
  await errorLine.waitFor({ state: 'detached' })

  // The same for the name and location check.
  await button(wizard, '下一步').click()
  await errorLine.filter({ hasText: '请填写名称并选择保存位置' }).waitFor()
  await wizard.getByPlaceholder('例如：2026 年合同').fill('名字')
  await errorLine.waitFor({ state: 'detached' })

  // Step 2: the password check's text goes once the password is edited.
  await wizard.getByPlaceholder('点击右侧选择 .vyre 文件保存位置').fill('/tmp/never-made.vyre')
  await button(wizard, '下一步').click()
  await button(wizard, '下一步').click()
  await errorLine.filter({ hasText: '口令至少 8 位' }).waitFor()
  await wizard.getByPlaceholder('至少 8 位，建议 12 位以上').fill('long enough')
  await errorLine.waitFor({ state: 'detached' })
  await button(wizard, '取消').click()
  await wizard.waitFor({ state: 'detached' })
})

test('fields and the buttons beside them line up, and labels keep clear of the rule above', async () => {
  const { page } = app
  await atSize(page, SIZES[0])
  const sameRow = async (field, control) =>
    page.evaluate(
      ([a, b]) => {
        const [x, y] = [a, b].map((el) => el.getBoundingClientRect())
        return { top: Math.round(y.top - x.top), bottom: Math.round(y.bottom - x.bottom) }
      },
      [await field.elementHandle(), await control.elementHandle()],
    )
  const gapBelowRule = async (row, below) =>
    page.evaluate(
      ([a, b]) => Math.round(b.getBoundingClientRect().top - a.getBoundingClientRect().bottom),
      [await row.elementHandle(), await below.elementHandle()],
    )

  await button(page.locator('.sidebar'), '新建保险库').click()
  const wizard = modal(page, '新建保险库')
  const location = wizard.getByPlaceholder('点击右侧选择 .vyre 文件保存位置')
  assert.deepEqual(await sameRow(location, button(wizard, '选择')), { top: 0, bottom: 0 }, 'location and 选择')
  const custom = wizard.getByPlaceholder('或自定义容量（MB），如 3072')
  assert.deepEqual(await sameRow(custom, wizard.getByText('MB', { exact: true })), { top: 0, bottom: 0 }, 'size and MB')

  await wizard.getByPlaceholder('例如：2026 年合同').fill('row')
  await location.fill('/tmp/never-made.vyre')
  await button(wizard, '下一步').click()
  await wizard.getByRole('switch', { name: '钥匙文件双因子' }).click()
  await wizard.getByRole('switch', { name: '预留隐藏卷空间' }).click()
  const keyfile = wizard.getByPlaceholder('选择任意文件作为钥匙文件')
  assert.deepEqual(await sameRow(keyfile, button(wizard, '选择')), { top: 0, bottom: 0 }, 'keyfile and 选择')
  const rows = wizard.locator('.setting-row')
  assert.ok((await gapBelowRule(rows.nth(0), keyfile)) >= 8, 'keyfile row below its rule')
  assert.ok((await gapBelowRule(rows.nth(1), wizard.getByText('预留大小（MB）'))) >= 8, 'reserve label below its rule')
  await button(wizard, '取消').click()
  await wizard.waitFor({ state: 'detached' })

  const sheet = await openSettings(page)
  const address = sheet.getByPlaceholder('https://audit.example.com/ingest')
  assert.deepEqual(await sameRow(address, button(sheet, '保存')), { top: 0, bottom: 0 }, 'address and 保存')
  const lastRow = sheet.locator('.setting-row', { hasText: '审计日志集中上报' })
  assert.ok((await gapBelowRule(lastRow, address)) >= 8, 'address below its rule')
  // Drop-downs are drawn by the page in both engines, not by the system theme.
  for (const select of await sheet.locator('select').all()) {
    const look = await select.evaluate((el) => {
      const style = getComputedStyle(el)
      return { appearance: style.appearance, webkit: style.webkitAppearance, arrow: style.backgroundImage !== 'none' }
    })
    assert.deepEqual(look, { appearance: 'none', webkit: 'none', arrow: true })
  }
  await closeSettings(page)
})

test('the longest names are cut on one line and every row keeps its actions inside the window', async () => {
  const { page, host } = app
  const vaultPath = path.join(host.dirs.work, 'long.vyre')
  await host.invoke('create_vault', {
    req: { path: vaultPath, password: PASSWORD, sizeMb: 64, name: VAULT_NAME, hiddenReserveMb: 0, keyfilePath: null },
  })
  const file = writeFile(host, `long/${LONG_FILE}`, 'long name\n')
  const short = writeFile(host, 'long/报价单.txt', 'short name\n')
  await host.invoke('import_paths', { paths: [file, short], dest: '' })
  await host.invoke('create_folder', { dir: '', name: LONG_FOLDER })
  await reloadPage(page)
  await page.locator('.vault-head').waitFor()
  await eventually(async () => (await page.locator('.file-row').count()) === 3, 'three rows')

  for (const size of SIZES) {
    await atSize(page, size)
    const at = `${size.width}x${size.height}`
    const report = await page.evaluate(() => {
      const inside = (box) => box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight
      const oneLine = (cell) => {
        const range = document.createRange()
        range.selectNodeContents(cell)
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size <= 1
      }
      const wrap = document.querySelector('.table-wrap')
      return {
        noSideScroll: wrap.scrollWidth <= wrap.clientWidth,
        headHeight: document.querySelector('.vault-head').getBoundingClientRect().height,
        headButtonsInside: [...document.querySelectorAll('.vault-head button')].every((b) => inside(b.getBoundingClientRect())),
        rows: [...document.querySelectorAll('.file-row')].map((row) => {
          const cells = [...row.cells]
          const actionCell = cells[3].getBoundingClientRect()
          const buttons = [...row.querySelectorAll('.row-actions button')].map((b) => b.getBoundingClientRect())
          return {
            name: row.querySelector('.file-label').textContent,
            buttons: buttons.length,
            actionsInside: buttons.every((box) => inside(box) && box.left >= actionCell.left && box.right <= actionCell.right),
            sizeAndTimeOneLine: oneLine(cells[1]) && oneLine(cells[2]),
            shares: cells.map((c) => Math.round((c.getBoundingClientRect().width / row.getBoundingClientRect().width) * 100)),
          }
        }),
      }
    })
    assert.equal(report.noSideScroll, true, `${at}: the listing scrolls sideways`)
    assert.equal(report.headButtonsInside, true, `${at}: header buttons outside the window`)
    assert.ok(report.headHeight < 150, `${at}: the vault header is ${report.headHeight} px high`)
    for (const row of report.rows) {
      assert.equal(row.actionsInside, true, `${at}: actions of ${row.name.slice(0, 8)}…`)
      assert.equal(row.buttons, row.name === LONG_FOLDER ? 3 : 4)
      assert.equal(row.sizeAndTimeOneLine, true, `${at}: size or time wraps in ${row.name.slice(0, 8)}…`)
      // Size and time keep their shares; the name and actions share the rest.
      assert.deepEqual(row.shares.slice(1, 3), [16, 22], `${at}: column shares ${row.shares}`)
    }
    for (const name of [LONG_FILE, LONG_FOLDER]) {
      const label = page.locator('.file-row .file-label', { hasText: name }).first()
      const looks = await label.evaluate(cutOnOneLine)
      assert.deepEqual(looks, { oneLine: true, cut: true, ellipsis: true, title: name }, `${at}: ${name.slice(0, 8)}…`)
    }
    const short = await page.locator('.file-row .file-label', { hasText: '报价单.txt' }).evaluate(cutOnOneLine)
    assert.equal(short.cut, false, `${at}: a short name is not cut`)

    // The vault header cuts the vault name as the sidebar does; its crumb stays on one line.
    for (const selector of ['.vault-title-name', '.sidebar .vault-name']) {
      const looks = await page.locator(selector).first().evaluate(cutOnOneLine)
      assert.equal(looks.oneLine && looks.cut && looks.ellipsis, true, `${at}: ${selector} ${JSON.stringify(looks)}`)
    }
    const crumb = await page.locator('.breadcrumb .crumb').first().evaluate(cutOnOneLine)
    assert.deepEqual([crumb.oneLine, crumb.title], [true, VAULT_NAME], `${at}: the vault's crumb`)
    assert.equal(await page.locator('.vault-title-name').getAttribute('title'), VAULT_NAME)
  }
})
