// Text forms of byte counts and times, shared by every view. Pure functions.

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB']

export function formatSize(bytes) {
  if (typeof bytes !== 'number' || !(bytes > 0)) return '0 B'
  let value = bytes
  let unit = 0
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024
    unit += 1
  }
  const number = value >= 100 || unit === 0 ? String(Math.round(value)) : roundOneDecimal(value)
  return `${number} ${SIZE_UNITS[unit]}`
}

// Halves round upward; toFixed would round binary halves (e.g. 1.25) inconsistently.
function roundOneDecimal(value) {
  return (Math.round(value * 10) / 10).toFixed(1)
}

const pad2 = (n) => String(n).padStart(2, '0')

export function formatDate(ms) {
  if (!ms) return '—'
  const d = new Date(ms)
  if (Number.isNaN(d.getTime())) return '—'
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`
}

export function formatRelativeTime(seconds, nowMs = Date.now()) {
  if (!seconds) return '从未'
  const age = nowMs / 1000 - seconds
  if (age < 60) return '刚刚'
  if (age < 3600) return `${Math.floor(age / 60)} 分钟前`
  if (age < 86400) return `${Math.floor(age / 3600)} 小时前`
  if (age < 604800) return `${Math.floor(age / 86400)} 天前`
  return formatDate(seconds * 1000).slice(0, 10)
}
