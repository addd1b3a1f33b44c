// Working with the files inside an open vault: import by dialog and by drop, browsing and
// search, export byte for byte, previews, new folder, rename and delete.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import zlib from 'node:zlib'
import {
  browserRow,
  button,
  eventually,
  modal,
  rowNames,
  reloadPage,
  startApp,
  toast,
  writeFile,
} from './harness.mjs'

const PASSWORD = 'Files#Vault2026'
// CRC-32 of PNG chunks (zlib.crc32 is missing from older Node releases).
function crc32(bytes) {
  let crc = 0xffffffff
  for (const byte of bytes) {
    crc ^= byte
    for (let bit = 0; bit < 8; bit++) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1
  }
  return (crc ^ 0xffffffff) >>> 0
}

// A real 2 × 2 RGB image, so the preview has an image the browser can decode.
function tinyPng() {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data])
    const length = Buffer.alloc(4)
    length.writeUInt32BE(data.length)
    const crc = Buffer.alloc(4)
    crc.writeUInt32BE(crc32(body))
    return Buffer.concat([length, body, crc])
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(2, 0)
  header.writeUInt32BE(2, 4)
  header.set([8, 2, 0, 0, 0], 8)
  const pixels = Buffer.from([0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255])
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(pixels)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}
const PNG = tinyPng()
const TEXT = '第一行：保险库里的笔记\nsecond line\t<b>not bold</b> <img src=x onerror="window.__injected = 1">\n'

let app
const files = {}

before(async () => {
  app = await startApp()
  const { host } = app
  // Made through the command directly; the page then re-attaches to the vault the back end
  // holds open, as it does after a reload.
  await host.invoke('create_vault', {
    req: {
      path: path.join(host.dirs.work, 'files.vyre'),
      password: PASSWORD,
      sizeMb: 64,
      name: '资料库',
      hiddenReserveMb: 0,
      keyfilePath: null,
    },
  })
  await reloadPage(app.page)
  await app.page.locator('.vault-head', { hasText: '资料库' }).waitFor()

  files.text = writeFile(host, 'in/notes.txt', TEXT)
  files.png = writeFile(host, 'in/photo.PNG', PNG)
  const rest = 1_572_864 - fs.statSync(files.text).size - PNG.length
  files.bin = writeFile(host, 'in/data.bin', crypto.randomBytes(rest))
})

after(async () => {
  await app?.close()
})

test('files chosen in the dialog are imported into the current folder', async () => {
  const { page, host } = app
  await host.dialog([files.text, files.png, files.bin])
  await button(page.locator('.vault-head'), '导入文件').click()
  assert.equal(await toast(page, '已加密存入 3 个文件 · 1.5 MB'), 'ok')
  await eventually(async () => (await rowNames(page)).length === 3, 'three rows')
  assert.deepEqual(await rowNames(page), ['data.bin', 'notes.txt', 'photo.PNG'])
  await page.getByText('3 项 · 加密算法 AES-256-GCM').waitFor()
  assert.match(await page.locator('.capacity').innerText(), /已用 1\.5 MB \/ /)
  assert.equal(await browserRow(page, 'data.bin').locator('td').nth(1).innerText(), '1.5 MB')
})

test('files dropped on the window are imported, with the overlay shown while dragging', async () => {
  const { page, host } = app
  const dropped = writeFile(host, 'drop/dropped.md', '# dropped\n')
  await host.drop('over')
  await page.locator('.drop-overlay', { hasText: '松开即可加密存入「资料库」' }).waitFor()
  await host.drop('drop', [dropped])
  assert.equal(await toast(page, '已加密存入 1 个文件 · 10 B'), 'ok')
  await page.locator('.drop-overlay').waitFor({ state: 'detached' })
  await browserRow(page, 'dropped.md').waitFor()
})

test('a new folder can be made, entered, filled with a whole host folder and left through the breadcrumbs', async () => {
  const { page, host } = app
  await button(page, '新建文件夹').click()
  const input = page.getByPlaceholder('文件夹名称，回车确认')
  await input.fill('  docs  ')
  await input.press('Enter')
  assert.equal(await toast(page, '文件夹已创建'), 'ok')
  await eventually(async () => (await rowNames(page))[0] === 'docs', 'folder listed first')
  assert.equal(await browserRow(page, 'docs').locator('td').nth(1).innerText(), '—')

  await browserRow(page, 'docs').dblclick()
  await eventually(
    async () => (await page.locator('.breadcrumb .crumb').allInnerTexts()).join('/') === '资料库/docs',
    'crumbs of docs',
  )
  await page.getByText('这个目录还是空的').waitFor()

  // A folder imported here through the menu is walked: its files land in the current folder,
  // its subfolders below it.
  writeFile(host, 'album/2024/a.txt', 'A\n')
  writeFile(host, 'album/b.txt', 'BB\n')
  await page.locator('.vault-head .icon-btn[title="更多"]').click()
  await host.dialog([path.join(host.dirs.work, 'album')])
  await button(page.locator('.more-menu'), '导入整个文件夹').click()
  assert.equal(await toast(page, '已加密存入 2 个文件 · 5 B'), 'ok')
  await page.locator('.more-menu').waitFor({ state: 'detached' })
  await eventually(async () => (await rowNames(page)).join(',') === '2024,b.txt', 'walked folder listed')

  await page.locator('.breadcrumb .crumb', { hasText: '资料库' }).click()
  await eventually(async () => (await rowNames(page)).includes('notes.txt'), 'back at the root')
})

test('search filters the current folder by name without regard to case', async () => {
  const { page } = app
  const search = page.getByPlaceholder('搜索当前目录')
  await search.fill('PHO')
  await eventually(async () => (await rowNames(page)).join() === 'photo.PNG', 'one match')
  await search.fill('no such file')
  await page.getByText('没有匹配的条目').waitFor()
  await search.fill('')
  await eventually(async () => (await rowNames(page)).length === 5, 'all rows back')
})

test('exported files match the imported originals byte for byte', async () => {
  const { page, host } = app
  // One selected file through the toolbar.
  const single = path.join(host.dirs.root, 'export-one')
  await browserRow(page, 'data.bin').click()
  await host.dialog(single)
  await button(page.locator('.toolbar'), '导出选中').click()
  assert.equal(await toast(page, `已导出 1 个文件到 ${single}`), 'ok')
  assert.ok(fs.readFileSync(path.join(single, 'data.bin')).equals(fs.readFileSync(files.bin)))

  // The whole folder through the menu: every file, folders with their contents.
  const whole = path.join(host.dirs.root, 'export-all')
  await page.locator('.vault-head .icon-btn[title="更多"]').click()
  await host.dialog(whole)
  await button(page.locator('.more-menu'), '导出整个目录').click()
  assert.equal(await toast(page, `已导出 6 个文件到 ${whole}`), 'ok')
  const expected = {
    'notes.txt': files.text,
    'photo.PNG': files.png,
    'data.bin': files.bin,
    'dropped.md': path.join(host.dirs.work, 'drop/dropped.md'),
    'docs/b.txt': path.join(host.dirs.work, 'album/b.txt'),
    'docs/2024/a.txt': path.join(host.dirs.work, 'album/2024/a.txt'),
  }
  for (const [relative, original] of Object.entries(expected)) {
    assert.ok(fs.readFileSync(path.join(whole, relative)).equals(fs.readFileSync(original)), relative)
  }
})

test('an image previews as the image itself and a text as plain text', async () => {
  const { page } = app
  await browserRow(page, 'photo.PNG').dblclick()
  let dialog = modal(page, 'photo.PNG')
  await dialog.getByText(`${PNG.length} B · 已解密到内存（不落盘）`).waitFor()
  const source = await dialog.locator('img.preview-img').getAttribute('src')
  assert.equal(source, `data:image/png;base64,${PNG.toString('base64')}`)
  assert.ok(await dialog.locator('img.preview-img').evaluate((img) => img.complete && img.naturalWidth === 2))
  await button(dialog.locator('.modal-foot'), '关闭').click()
  await dialog.waitFor({ state: 'detached' })

  // The text arrives through the row's own preview button; markup in it stays text.
  const row = browserRow(page, 'notes.txt')
  await row.hover()
  await row.locator('.row-actions [title="预览"]').click()
  dialog = modal(page, 'notes.txt')
  assert.equal(await dialog.locator('pre.preview-text').textContent(), TEXT)
  assert.equal(await dialog.locator('pre.preview-text img, pre.preview-text b').count(), 0)
  assert.equal(await page.evaluate(() => window.__injected), undefined)
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })
})

test('rename keeps its dialog open on a refusal and renames on a free name', async () => {
  const { page } = app
  await browserRow(page, 'dropped.md').click()
  await button(page.locator('.toolbar'), '重命名').click()
  const dialog = modal(page, '重命名')
  const field = dialog.locator('input')
  assert.equal(await field.inputValue(), 'dropped.md')

  await field.fill('NOTES.TXT')
  await button(dialog, '保存').click()
  assert.equal(await toast(page, '路径已存在'), 'error')
  assert.equal(await field.inputValue(), 'NOTES.TXT')

  await field.fill('readme.md')
  await field.press('Enter')
  assert.equal(await toast(page, '已重命名'), 'ok')
  await dialog.waitFor({ state: 'detached' })
  await browserRow(page, 'readme.md').waitFor()
  assert.equal(await browserRow(page, 'dropped.md').count(), 0)
})

test('delete asks first: cancel keeps the entry, confirm removes it', async () => {
  const { page } = app
  const row = browserRow(page, 'readme.md')
  await row.hover()
  await row.locator('.row-actions [title="删除"]').click()
  let dialog = modal(page, '删除文件')
  await dialog.getByText('确定删除「readme.md」？数据将以随机字节覆写，无法恢复。').waitFor()
  await button(dialog, '取消').click()
  await dialog.waitFor({ state: 'detached' })
  assert.equal(await row.count(), 1)

  await row.hover()
  await row.locator('.row-actions [title="删除"]').click()
  await button(dialog, '确定').click()
  assert.equal(await toast(page, '已删除，数据块已被随机覆写'), 'ok')
  await row.waitFor({ state: 'detached' })

  // A folder goes with everything under it.
  const folder = browserRow(page, 'docs')
  await folder.hover()
  await folder.locator('.row-actions [title="删除"]').click()
  dialog = modal(page, '删除文件夹')
  await button(dialog, '确定').click()
  await toast(page, '已删除，数据块已被随机覆写')
  await folder.waitFor({ state: 'detached' })
  await page.getByText('3 项 · 加密算法 AES-256-GCM').waitFor()
})

test('the vault file can be shown in the file manager', async () => {
  const { page, host } = app
  await button(page.locator('.vault-head'), '定位').click()
  const vaultPath = path.join(host.dirs.work, 'files.vyre')
  await eventually(async () => {
    const response = await fetch(`${host.base}/test/opened`, { headers: { 'X-Vyre-Token': host.token } })
    return (await response.text()).includes(vaultPath)
  }, 'reveal handed to the opener')
  assert.deepEqual(app.problems, [])
})
