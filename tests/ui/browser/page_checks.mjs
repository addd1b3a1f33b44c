// Checks of what the page looks like to a person, run inside the page: text contrast against
// what is really behind it, text cut on one line, and boxes that must lie inside the window.
// Each function is self-contained so that it can be handed to `page.evaluate`.

// Every visible text (and every line icon) inside the elements matching `rootSelector`, with
// its worst contrast ratio against its effective background: the background colours and
// gradients of the element and its ancestors, composited from the first opaque one up. A plain
// linear gradient counts with the colours it has under the text's own box (its two ends there
// and any stop between); any other gradient with each of its colours. Elements faded on purpose (an opacity
// below 1 on the way up: disabled buttons, row actions without the pointer, missing rows) are
// left out, as are texts painted on their own gradient (taken as the foreground colours).
// Answers [{ text, ratio, needed }] for each text or icon below its minimum: 4.5, or 3 for
// icons and large text (at least 24 px, or 18.66 px bold). Elements matching `skip` (a
// selector, or empty) are not measured.
export function contrastFailures([rootSelector, skip = '']) {
  const colours = (text) =>
    [...String(text).matchAll(/rgba?\(([^)]+)\)/g)].map((match) => {
      const [r, g, b, a = 1] = match[1].split(/[\s,/]+/).filter(Boolean).map(Number)
      return { r, g, b, a }
    })
  const over = (top, bottom) => {
    const a = top.a + bottom.a * (1 - top.a)
    if (a === 0) return { r: 0, g: 0, b: 0, a: 0 }
    const mix = (key) => (top[key] * top.a + bottom[key] * bottom.a * (1 - top.a)) / a
    return { r: mix('r'), g: mix('g'), b: mix('b'), a }
  }
  const luminance = ({ r, g, b }) => {
    const channel = (v) => {
      const s = v / 255
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
    }
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)
  }
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
    return (hi + 0.05) / (lo + 0.05)
  }
  const clippedToText = (style) =>
    style.backgroundClip === 'text' || style.webkitBackgroundClip === 'text'

  const mixAt = (stops, t) => {
    const scaled = Math.min(Math.max(t, 0), 1) * (stops.length - 1)
    const i = Math.min(Math.floor(scaled), stops.length - 2)
    const f = scaled - i
    const [a, b] = [stops[i], stops[i + 1]]
    const mix = (key) => a[key] + (b[key] - a[key]) * f
    return { r: mix('r'), g: mix('g'), b: mix('b'), a: mix('a') }
  }

  // The colours of a layer's gradient under `box`: for linear-gradient([angle,] c1, c2, ...)
  // with evenly spread stops, the colours where the box begins and ends along the gradient
  // line and every stop between; otherwise every colour of the gradient.
  function gradientUnder(node, image, box) {
    const stops = colours(image)
    const plain = /^linear-gradient\((?:(-?[\d.]+)deg, )?((?:rgba?\([^)]*\)(?:, )?)+)\)$/.exec(image)
    if (!plain || stops.length < 2) return stops
    const angle = ((plain[1] === undefined ? 180 : Number(plain[1])) * Math.PI) / 180
    const area = node.getBoundingClientRect()
    const [dx, dy] = [Math.sin(angle), -Math.cos(angle)]
    const length = Math.abs(area.width * dx) + Math.abs(area.height * dy)
    if (length === 0) return stops
    const cx = area.left + area.width / 2
    const cy = area.top + area.height / 2
    const along = (x, y) => ((x - cx) * dx + (y - cy) * dy) / length + 0.5
    const corners = [
      [box.left, box.top], [box.right, box.top], [box.left, box.bottom], [box.right, box.bottom],
    ].map(([x, y]) => along(x, y))
    const [from, to] = [Math.min(...corners), Math.max(...corners)]
    const between = stops.filter((_, i) => {
      const t = i / (stops.length - 1)
      return t > from && t < to
    })
    return [mixAt(stops, from), mixAt(stops, to), ...between]
  }

  function backgrounds(element, box) {
    const layers = []
    for (let node = element; node; node = node.parentElement) {
      const style = getComputedStyle(node)
      const fill = colours(style.backgroundColor)[0] ?? { r: 0, g: 0, b: 0, a: 0 }
      const stops = style.backgroundImage !== 'none' && !clippedToText(style)
        ? gradientUnder(node, style.backgroundImage, box)
        : []
      layers.push({ fill, stops })
      if (fill.a === 1 && stops.length === 0) break
    }
    let candidates = [{ r: 255, g: 255, b: 255, a: 1 }]
    for (const layer of layers.reverse()) {
      candidates = candidates.map((c) => over(layer.fill, c))
      if (layer.stops.length) candidates = candidates.flatMap((c) => layer.stops.map((stop) => over(stop, c)))
    }
    return candidates
  }

  function faded(element) {
    for (let node = element; node; node = node.parentElement) {
      if (Number(getComputedStyle(node).opacity) < 1) return true
    }
    return false
  }

  function shown(element) {
    const style = getComputedStyle(element)
    if (style.visibility !== 'visible' || style.display === 'none') return false
    const box = element.getBoundingClientRect()
    return box.width > 0 && box.height > 0
  }

  // The box of the element's own text, or of the element itself (icons, field values).
  function textBox(element) {
    const range = document.createRange()
    const texts = [...element.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim())
    if (texts.length === 0) return element.getBoundingClientRect()
    range.setStartBefore(texts[0])
    range.setEndAfter(texts[texts.length - 1])
    return range.getBoundingClientRect()
  }

  function worst(element, foregrounds) {
    let lowest = Infinity
    for (const bg of backgrounds(element, textBox(element))) {
      for (const fg of foregrounds) lowest = Math.min(lowest, ratio(over(fg, bg), bg))
    }
    return lowest
  }

  const failures = []
  for (const root of document.querySelectorAll(rootSelector)) {
    for (const element of [root, ...root.querySelectorAll('*')]) {
      if (!shown(element) || faded(element) || (skip && element.matches(skip))) continue
      const style = getComputedStyle(element)
      const isIcon = element.tagName.toLowerCase() === 'svg' && element.getAttribute('stroke') === 'currentColor'
      const ownText = [...element.childNodes]
        .filter((node) => node.nodeType === Node.TEXT_NODE)
        .map((node) => node.textContent)
        .join('')
        .trim()
      const value =
        element.tagName === 'INPUT' ? String(element.value ?? '')
          : element.tagName === 'SELECT' ? String(element.selectedOptions[0]?.text ?? '')
            : ''
      if (!isIcon && !ownText && !value) continue
      const size = parseFloat(style.fontSize)
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700)
      const needed = isIcon || large ? 3 : 4.5
      const foregrounds = clippedToText(style) ? colours(style.backgroundImage) : colours(style.color)
      const found = worst(element, foregrounds)
      if (found < needed) {
        const label = isIcon ? `icon in ${element.parentElement?.className || element.parentElement?.tagName}` : ownText || value
        failures.push({ text: label.slice(0, 40), ratio: Math.round(found * 100) / 100, needed })
      }
    }
  }
  return failures
}

// Whether the element's text is cut: it stays on one line and its content is wider than its box.
export function cutOnOneLine(element) {
  const style = getComputedStyle(element)
  const lineHeight = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.6
  return {
    oneLine: element.getBoundingClientRect().height < lineHeight * 1.5,
    cut: element.scrollWidth > element.clientWidth,
    ellipsis: style.textOverflow === 'ellipsis',
    title: element.getAttribute('title'),
  }
}
