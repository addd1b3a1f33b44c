// The second line of a recent-vault row or card.
import { formatSize, formatRelativeTime } from '../format.js'

export function recentSubline(row) {
  if (!row.exists) return '文件已移动或删除'
  return `${formatSize(row.size)} · ${formatRelativeTime(row.lastOpened)}`
}
