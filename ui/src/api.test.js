import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import {
  api, openDialog, saveDialog, isAutostartEnabled, enableAutostart, disableAutostart,
  listen, onDragDrop,
} from './api.js'

// The host-injected page interface is the page's boundary: a recording stand-in.
let calls
let answers
beforeEach(() => {
  calls = []
  answers = new Map()
  globalThis.window = {
    __VYRE__: {
      invoke(cmd, args) {
        calls.push({ cmd, args })
        const a = answers.get(cmd)
        return a instanceof Error ? Promise.reject(a.message) : Promise.resolve(a ?? null)
      },
      listen: (event, handler) => {
        calls.push({ listen: event, handler })
        return Promise.resolve(() => {})
      },
      onDragDrop: (handler) => {
        calls.push({ dragDrop: handler })
        return Promise.resolve(() => {})
      },
    },
  }
})
afterEach(() => {
  delete globalThis.window
})

const last = () => calls[calls.length - 1]

describe('command client', () => {
  it.each([
    ['getSettings', [], 'get_settings', {}],
    ['saveSettings', [{ theme: 'dark' }], 'save_settings', { settings: { theme: 'dark' } }],
    ['touch', [], 'touch_activity', {}],
    ['recentVaults', [], 'recent_vaults', {}],
    ['forgetVault', ['/v/a.vyre'], 'forget_vault', { path: '/v/a.vyre' }],
    ['createVault', [{ name: 'n' }], 'create_vault', { req: { name: 'n' } }],
    ['unlockVault', ['/v/a.vyre', 'pw', null], 'unlock_vault',
      { path: '/v/a.vyre', password: 'pw', keyfilePath: null }],
    ['unlockVault', ['/v/a.vyre', 'pw', '/k'], 'unlock_vault',
      { path: '/v/a.vyre', password: 'pw', keyfilePath: '/k' }],
    ['lockVault', [], 'lock_vault', {}],
    ['currentVault', [], 'current_vault', {}],
    ['listDir', [''], 'list_dir', { dir: '' }],
    ['importPaths', [['/a', '/b'], 'docs'], 'import_paths', { paths: ['/a', '/b'], dest: 'docs' }],
    ['exportEntries', [['x'], '/out'], 'export_entries', { entries: ['x'], destDir: '/out' }],
    ['createFolder', ['d', 'n'], 'create_folder', { dir: 'd', name: 'n' }],
    ['renameEntry', ['d/a', 'b'], 'rename_entry', { path: 'd/a', newName: 'b' }],
    ['deleteEntry', ['d/a'], 'delete_entry', { path: 'd/a' }],
    ['previewEntry', ['a.txt'], 'preview_entry', { path: 'a.txt', maxBytes: 524288 }],
    ['previewEntry', ['a.txt', 10], 'preview_entry', { path: 'a.txt', maxBytes: 10 }],
    ['changePassword', ['o', 'n', null], 'change_password',
      { oldPassword: 'o', newPassword: 'n', keyfilePath: null }],
    ['createHidden', ['pw', 64, 'h'], 'create_hidden', { password: 'pw', sizeMb: 64, name: 'h' }],
    ['verifyVault', [true], 'verify_vault', { full: true }],
    ['destroyVault', ['/v', 'pw', null], 'destroy_vault', { path: '/v', password: 'pw', keyfilePath: null }],
    ['expandVault', [16], 'expand_vault', { extraMb: 16 }],
    ['auditLogs', [], 'audit_logs', { limit: 50 }],
    ['auditLogs', [null], 'audit_logs', { limit: 50 }],
    ['auditLogs', [0], 'audit_logs', { limit: 0 }],
    ['exportAudit', ['/a.jsonl'], 'export_audit', { dest: '/a.jsonl' }],
    ['revealPath', ['/v'], 'reveal_path', { path: '/v' }],
    ['openPath', ['/v'], 'open_path', { path: '/v' }],
    ['checkUpdate', [], 'check_update', {}],
  ])('%s(%j) sends %s with exactly its keys', async (method, params, cmd, args) => {
    await api[method](...params)
    expect(calls).toHaveLength(1)
    expect(last().cmd).toBe(cmd)
    expect(last().args).toStrictEqual(args)
  })

  it('leaves undefined arguments out so the back end reports them missing', async () => {
    await api.unlockVault('/v', 'pw')
    expect(last().args).toStrictEqual({ path: '/v', password: 'pw' })
    expect('keyfilePath' in last().args).toBe(false)
  })

  it('passes answers through and rejects with the error text unchanged', async () => {
    const info = { info: { name: 'n' }, freeBytes: 1 }
    answers.set('current_vault', info)
    await expect(api.currentVault()).resolves.toBe(info)
    answers.set('unlock_vault', new Error('口令错误或容器不是该口令创建'))
    await expect(api.unlockVault('/v', 'x', null)).rejects.toBe('口令错误或容器不是该口令创建')
  })

  it('rejects with a text when the page interface is missing', async () => {
    delete globalThis.window.__VYRE__
    await expect(api.touch()).rejects.toBe('page interface unavailable')
    await expect(listen('vault-locked', () => {})).rejects.toBe('page interface unavailable')
    await expect(onDragDrop(() => {})).rejects.toBe('page interface unavailable')
  })
})

describe('shell services', () => {
  it('sends dialog options frozen, under the options key', async () => {
    const opts = { multiple: true, title: '选择要加密存入的文件' }
    answers.set('plugin:dialog|open', ['/a'])
    await expect(openDialog(opts)).resolves.toStrictEqual(['/a'])
    expect(last().cmd).toBe('plugin:dialog|open')
    expect(last().args.options).toStrictEqual(opts)
    expect(Object.isFrozen(last().args.options)).toBe(true)
    await saveDialog()
    expect(last()).toStrictEqual({ cmd: 'plugin:dialog|save', args: { options: {} } })
  })

  it('calls the start-at-login service without arguments', async () => {
    answers.set('plugin:autostart|is_enabled', true)
    await expect(isAutostartEnabled()).resolves.toBe(true)
    await enableAutostart()
    await disableAutostart()
    expect(calls.map((c) => c.cmd)).toStrictEqual([
      'plugin:autostart|is_enabled', 'plugin:autostart|enable', 'plugin:autostart|disable',
    ])
    expect(calls.every((c) => Object.keys(c.args).length === 0)).toBe(true)
  })

  it('hands event and drag-and-drop subscriptions to the interface', async () => {
    const h = () => {}
    const off = await listen('vault-locked', h)
    expect(typeof off).toBe('function')
    await onDragDrop(h)
    expect(calls).toStrictEqual([{ listen: 'vault-locked', handler: h }, { dragDrop: h }])
  })
})
