// The bridge script's WebView2 branch (window.__VYRE__ over window.chrome.webview), run on a
// stand-in chrome.webview that records what the page posts and delivers what a host posts back.
import { describe, it, expect, beforeEach, vi } from 'vitest'
import { readFileSync } from 'node:fs'
import { webcrypto } from 'node:crypto'

const header = readFileSync(new URL('../../../app/shell/page_bridge_script.hpp', import.meta.url), 'utf8')
const BRIDGE_SCRIPT = header.match(/PAGE_BRIDGE_SCRIPT = R"JS\(([\s\S]*?)\)JS"/)[1]

// WebView2's page side: messages go out as JSON (structured copies here), the host's come back
// as 'message' events whose data is the parsed JSON.
function standInWebView({ withAdditionalObjects }) {
  const listeners = []
  const webview = {
    posted: [],
    addEventListener(type, listener) {
      if (type === 'message') listeners.push(listener)
    },
    postMessage(message) {
      webview.posted.push({ message: structuredClone(message) })
    },
  }
  if (withAdditionalObjects) {
    webview.postMessageWithAdditionalObjects = (message, objects) => {
      webview.posted.push({ message: structuredClone(message), objects: Array.from(objects) })
    }
  }
  const hostPosts = (message) => {
    for (const listener of listeners) listener({ data: structuredClone(message) })
  }
  return { webview, hostPosts }
}

let webview
let hostPosts
let window
let document

// Random values of zero make the bridge number its requests from 1, which the cases below read;
// the numbering's random start has a case of its own.
const zeroRandom = { getRandomValues: (values) => values.fill(0) }

function loadBridge({ withAdditionalObjects = true, random = zeroRandom } = {}) {
  ;({ webview, hostPosts } = standInWebView({ withAdditionalObjects }))
  window = { chrome: { webview } }
  document = new EventTarget()
  new Function('window', 'document', 'crypto', BRIDGE_SCRIPT)(window, document, random)
  return window.__VYRE__
}

const requests = () => webview.posted.filter((p) => p.message.cmd !== undefined).map((p) => p.message)
const reply = (id, fields) => hostPosts({ kind: 'reply', id, ...fields })
const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('requests and replies', () => {
  let vyre
  beforeEach(() => {
    vyre = loadBridge()
  })

  it('numbers each request and settles it with the reply of its own number, in any order', async () => {
    const first = vyre.invoke('unlock_vault', { path: '/v/a.vyre', password: 'pässwörd' })
    const second = vyre.invoke('current_vault')
    expect(requests()).toStrictEqual([
      { id: 1, cmd: 'unlock_vault', args: '{"path":"/v/a.vyre","password":"pässwörd"}' },
      { id: 2, cmd: 'current_vault', args: '{}' },
    ])
    reply(2, { ok: true, value: null })
    reply(1, { ok: false, error: '口令错误或密钥文件不匹配' })
    await expect(second).resolves.toBeNull()
    await expect(first).rejects.toBe('口令错误或密钥文件不匹配')
  })

  it('ignores replies to no pending request and anything that is not a message of the host', async () => {
    const pending = vyre.invoke('list_dir', { dir: '' })
    let settled = false
    pending.then(() => { settled = true }, () => { settled = true })
    for (const noise of [null, 'text', 7, { kind: 'reply', id: 9, ok: true, value: 1 }, { kind: 'other', id: 1 }]) {
      hostPosts(noise)
    }
    await settle()
    expect(settled).toBe(false)
    reply(1, { ok: true, value: [{ name: 'a' }] })
    await expect(pending).resolves.toStrictEqual([{ name: 'a' }])
    // A second reply of the same number settles nothing more.
    reply(1, { ok: true, value: 'again' })
  })

  it('numbers each page load on from a random point below 2^52', () => {
    const first = () => {
      loadBridge({ random: webcrypto }).invoke('current_vault')
      return requests()[0].id
    }
    const ids = [first(), first(), first()]
    for (const id of ids) {
      expect(Number.isSafeInteger(id) && id >= 1 && id <= 2 ** 52).toBe(true)
    }
    expect(new Set(ids).size).toBe(3)
  })

  it('refuses arguments that are not JSON without sending anything', async () => {
    const cyclic = {}
    cyclic.self = cyclic
    await expect(vyre.invoke('save_settings', cyclic)).rejects.toMatch(/circular|cyclic/i)
    expect(webview.posted).toHaveLength(0)
  })
})

describe('events', () => {
  let vyre
  beforeEach(() => {
    vyre = loadBridge()
  })

  it('subscribes through the host, delivers events by name, and ends the subscription', async () => {
    const seen = []
    const subscribing = vyre.listen('vault-changed', (payload) => seen.push(payload))
    expect(requests()).toStrictEqual([
      { id: 1, cmd: 'plugin:event|listen', args: '{"event":"vault-changed"}' },
    ])
    reply(1, { ok: true, value: null })
    const unlisten = await subscribing

    hostPosts({ kind: 'event', event: 'vault-changed', payload: null })
    hostPosts({ kind: 'event', event: 'vault-locked', payload: 'idle' })
    expect(seen).toStrictEqual([null])

    unlisten()
    unlisten()  // a second call does nothing
    expect(requests().slice(1)).toStrictEqual([
      { id: 2, cmd: 'plugin:event|unlisten', args: '{"event":"vault-changed"}' },
    ])
    hostPosts({ kind: 'event', event: 'vault-changed', payload: null })
    expect(seen).toStrictEqual([null])
  })

  it('keeps no handler when the host refuses the subscription', async () => {
    const seen = []
    const subscribing = vyre.listen('vault-locked', (payload) => seen.push(payload))
    reply(1, { ok: false, error: 'refused' })
    await expect(subscribing).rejects.toBe('refused')
    hostPosts({ kind: 'event', event: 'vault-locked', payload: null })
    expect(seen).toStrictEqual([])
  })

  it('a handler that throws keeps the others and the bridge working', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const seen = []
    const a = vyre.listen('vault-locked', () => { throw new Error('handler failed') })
    const b = vyre.listen('vault-locked', (payload) => seen.push(payload))
    reply(1, { ok: true, value: null })
    reply(2, { ok: true, value: null })
    await Promise.all([a, b])
    hostPosts({ kind: 'event', event: 'vault-locked', payload: 'idle' })
    expect(seen).toStrictEqual(['idle'])
    expect(error).toHaveBeenCalled()
    error.mockRestore()
  })
})

// A drag of files from the system: the page sees "Files" among the types; the file list itself
// is readable only in the drop.
function dragOf(type, { files = [], x = 0, y = 0, types = ['Files'] } = {}) {
  const event = new Event(type, { cancelable: true })
  event.dataTransfer = { types, files, dropEffect: 'none' }
  event.clientX = x
  event.clientY = y
  return event
}

async function dragEvents(vyre) {
  const seen = []
  const subscribing = vyre.onDragDrop((payload) => seen.push(payload))
  reply(1, { ok: true, value: null })
  await subscribing
  return seen
}

describe('files dragged onto the page', () => {
  it('reports enter, over and leave once per drag, however deep the page nests', async () => {
    const vyre = loadBridge()
    const seen = await dragEvents(vyre)
    const enter = dragOf('dragenter')
    document.dispatchEvent(enter)
    document.dispatchEvent(dragOf('dragenter'))  // into a child element
    const over = dragOf('dragover', { x: 12, y: 34 })
    document.dispatchEvent(over)
    document.dispatchEvent(dragOf('dragleave'))
    document.dispatchEvent(dragOf('dragleave'))
    expect(enter.defaultPrevented && over.defaultPrevented).toBe(true)
    expect(over.dataTransfer.dropEffect).toBe('copy')
    expect(seen).toStrictEqual([
      { type: 'enter', paths: [] },
      { type: 'over', position: { x: 12, y: 34 } },
      { type: 'leave' },
    ])
  })

  it('leaves drags without files to the page', async () => {
    const vyre = loadBridge()
    const seen = await dragEvents(vyre)
    for (const type of ['dragenter', 'dragover', 'drop', 'dragleave']) {
      const event = dragOf(type, { types: ['text/plain'] })
      document.dispatchEvent(event)
      expect(event.defaultPrevented).toBe(false)
    }
    expect(seen).toStrictEqual([])
    expect(webview.posted.filter((p) => p.message.kind === 'drop')).toHaveLength(0)
  })

  it('hands the dropped files to the host, which answers with their paths', async () => {
    const vyre = loadBridge()
    const seen = await dragEvents(vyre)
    const files = [{ name: 'a.txt' }, { name: 'b.pdf' }]
    document.dispatchEvent(dragOf('dragenter'))
    const drop = dragOf('drop', { files })
    document.dispatchEvent(drop)
    expect(drop.defaultPrevented).toBe(true)
    expect(webview.posted.at(-1)).toStrictEqual({ message: { kind: 'drop' }, objects: files })
    hostPosts({ kind: 'event', event: 'vyre://drag-drop', payload: { type: 'drop', paths: ['C:\\a.txt', 'C:\\b.pdf'] } })
    expect(seen.at(-1)).toStrictEqual({ type: 'drop', paths: ['C:\\a.txt', 'C:\\b.pdf'] })
    // The next drag starts afresh.
    document.dispatchEvent(dragOf('dragenter'))
    expect(seen.at(-1)).toStrictEqual({ type: 'enter', paths: [] })
  })

  it("delivers the host's own drag events as the host sent them", async () => {
    const vyre = loadBridge()
    const seen = await dragEvents(vyre)
    const sent = [
      { type: 'enter', paths: ['C:\\a.txt', 'C:\\文件.pdf'] },
      { type: 'over', position: { x: 12.5, y: 34 } },
      { type: 'leave' },
      { type: 'enter', paths: ['C:\\a.txt'] },
      { type: 'drop', paths: ['C:\\a.txt'] },
    ]
    for (const payload of sent) hostPosts({ kind: 'event', event: 'vyre://drag-drop', payload })
    expect(seen).toStrictEqual(sent)
  })

  it.each([
    ['lacks postMessageWithAdditionalObjects', (wv) => { delete wv.postMessageWithAdditionalObjects }],
    ['refuses the files', (wv) => { wv.postMessageWithAdditionalObjects = () => { throw new TypeError('not supported') } }],
  ])('ends the drag with a drop of no files on a runtime that %s', async (_, limit) => {
    const vyre = loadBridge()
    limit(webview)
    const seen = await dragEvents(vyre)
    document.dispatchEvent(dragOf('dragenter'))
    document.dispatchEvent(dragOf('dragover', { x: 1, y: 2 }))
    const drop = dragOf('drop', { files: [{ name: 'a.txt' }] })
    expect(() => document.dispatchEvent(drop)).not.toThrow()
    expect(drop.defaultPrevented).toBe(true)
    expect(seen.at(-1)).toStrictEqual({ type: 'drop', paths: [] })
    // The next drag starts afresh.
    document.dispatchEvent(dragOf('dragenter'))
    expect(seen.at(-1)).toStrictEqual({ type: 'enter', paths: [] })
  })
})
