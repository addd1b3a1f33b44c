// The page's only door to the back end: every command, event subscription and
// shell service goes through the page interface the host injects as window.__VYRE__.
// Stateless: no caching, no retries, no time limits; answers and error texts pass
// through unchanged.

const NO_BRIDGE = 'page interface unavailable'

function bridge() {
  return globalThis.window?.__VYRE__ ?? null
}

// Keys whose value is undefined are left out, so the back end sees them as missing;
// null is kept (it means "none", e.g. for keyfilePath).
function compact(args) {
  const out = {}
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v
  return out
}

// Without the host's interface every call fails the way a command does: a rejected
// promise carrying a text, never a synchronous throw.
export function invoke(cmd, args = {}) {
  const b = bridge()
  return b ? b.invoke(cmd, compact(args)) : Promise.reject(NO_BRIDGE)
}

export function listen(event, handler) {
  const b = bridge()
  return b ? b.listen(event, handler) : Promise.reject(NO_BRIDGE)
}

export function onDragDrop(handler) {
  const b = bridge()
  return b ? b.onDragDrop(handler) : Promise.reject(NO_BRIDGE)
}

export const PREVIEW_MAX_BYTES = 512 * 1024
export const DEFAULT_AUDIT_LIMIT = 50

export const api = {
  getSettings: () => invoke('get_settings'),
  saveSettings: (settings) => invoke('save_settings', { settings }),
  touch: () => invoke('touch_activity'),
  recentVaults: () => invoke('recent_vaults'),
  forgetVault: (path) => invoke('forget_vault', { path }),
  createVault: (req) => invoke('create_vault', { req }),
  unlockVault: (path, password, keyfilePath) =>
    invoke('unlock_vault', { path, password, keyfilePath }),
  lockVault: () => invoke('lock_vault'),
  currentVault: () => invoke('current_vault'),
  listDir: (dir) => invoke('list_dir', { dir }),
  importPaths: (paths, dest) => invoke('import_paths', { paths, dest }),
  exportEntries: (entries, destDir) => invoke('export_entries', { entries, destDir }),
  createFolder: (dir, name) => invoke('create_folder', { dir, name }),
  renameEntry: (path, newName) => invoke('rename_entry', { path, newName }),
  deleteEntry: (path) => invoke('delete_entry', { path }),
  previewEntry: (path, maxBytes = PREVIEW_MAX_BYTES) =>
    invoke('preview_entry', { path, maxBytes }),
  changePassword: (oldPassword, newPassword, keyfilePath) =>
    invoke('change_password', { oldPassword, newPassword, keyfilePath }),
  createHidden: (password, sizeMb, name) => invoke('create_hidden', { password, sizeMb, name }),
  verifyVault: (full) => invoke('verify_vault', { full }),
  destroyVault: (path, password, keyfilePath) =>
    invoke('destroy_vault', { path, password, keyfilePath }),
  expandVault: (extraMb) => invoke('expand_vault', { extraMb }),
  auditLogs: (limit) => invoke('audit_logs', { limit: limit ?? DEFAULT_AUDIT_LIMIT }),
  exportAudit: (dest) => invoke('export_audit', { dest }),
  revealPath: (path) => invoke('reveal_path', { path }),
  openPath: (path) => invoke('open_path', { path }),
  checkUpdate: () => invoke('check_update'),
}

// File dialogs answer null when cancelled; with `multiple` they answer a list even
// for one path. The options are frozen so a caller cannot change them in flight.
export function openDialog(options = {}) {
  return invoke('plugin:dialog|open', { options: Object.freeze({ ...options }) })
}

export function saveDialog(options = {}) {
  return invoke('plugin:dialog|save', { options: Object.freeze({ ...options }) })
}

export const isAutostartEnabled = () => invoke('plugin:autostart|is_enabled')
export const enableAutostart = () => invoke('plugin:autostart|enable')
export const disableAutostart = () => invoke('plugin:autostart|disable')
