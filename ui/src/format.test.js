import { describe, it, expect } from 'vitest'
import { formatSize, formatDate, formatRelativeTime } from './format.js'

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [undefined, '0 B'],
    [null, '0 B'],
    [Number.NaN, '0 B'],
    ['12', '0 B'],
    [1, '1 B'],
    [999, '999 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [102348, '99.9 KB'], // just under 99.95 KB
    [102349, '100.0 KB'], // 99.95 KB rounds up, still in the one-decimal form
    [102399, '100.0 KB'],
    [102400, '100 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [1572864, '1.5 MB'],
    [1024 ** 4, '1.0 TB'],
    [1024 ** 5, '1024 TB'], // TB is the last unit: no PB
    [1024 ** 6, '1048576 TB'],
  ])('%s bytes -> %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text)
  })
})

describe('formatDate', () => {
  it('gives a dash for no time', () => {
    expect(formatDate(0)).toBe('—')
    expect(formatDate(undefined)).toBe('—')
  })

  it('writes local date and time with two-digit fields and no seconds', () => {
    expect(formatDate(new Date(2000, 0, 1, 9, 5, 59).getTime())).toBe('2000-01-01 09:05')
    expect(formatDate(new Date(2026, 11, 31, 23, 59).getTime())).toBe('2026-12-31 23:59')
  })
})

describe('formatRelativeTime', () => {
  const now = Date.UTC(2026, 5, 15, 12, 0, 0) + 250 // a fraction of a second counts
  const ago = (s) => Math.floor(now / 1000) - s

  it.each([
    [59, '刚刚'],
    [60, '1 分钟前'],
    [3599, '59 分钟前'],
    [3600, '1 小时前'],
    [86399, '23 小时前'],
    [86400, '1 天前'],
    [6 * 86400 + 23 * 3600, '6 天前'],
    [-3600, '刚刚'], // a time in the future
  ])('%s s ago -> %s', (age, text) => {
    expect(formatRelativeTime(ago(age), now)).toBe(text)
  })

  it('falls back to the date from seven days on, and reads 0 as never', () => {
    const t = ago(7 * 86400)
    expect(formatRelativeTime(t, now)).toBe(formatDate(t * 1000).slice(0, 10))
    expect(formatRelativeTime(t, now)).toMatch(/^\d{4}-\d{2}-\d{2}$/)
    expect(formatRelativeTime(0, now)).toBe('从未')
    expect(formatRelativeTime(undefined, now)).toBe('从未')
  })
})
