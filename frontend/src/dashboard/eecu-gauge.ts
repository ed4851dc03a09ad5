// The options of the EECU budget gauge: a half circle from 0 to the quota in four coloured zones.
import { consumedText } from './detail-rows'

export interface GaugePalette {
  cruise: string
  upload: string
  overload: string
  redline: string
}

export const GAUGE_PALETTE_TOKENS: Record<keyof GaugePalette, [token: string, fallback: string]> = {
  cruise: ['--gee-task-data-board-cruise-color', '#10B981'],
  upload: ['--gee-task-data-board-upload-color', '#3B82F6'],
  overload: ['--gee-task-data-board-overload-color', '#F59E0B'],
  redline: ['--gee-task-data-board-redline-color', '#EF4444'],
}

/** The zone colours as the style in force gives them, each with its fallback. */
export function readGaugePalette(style: Pick<CSSStyleDeclaration, 'getPropertyValue'>): GaugePalette {
  const entries = Object.entries(GAUGE_PALETTE_TOKENS).map(([zone, [token, fallback]]) => [
    zone,
    style.getPropertyValue(token).trim() || fallback,
  ])
  return Object.fromEntries(entries) as unknown as GaugePalette
}

export interface GaugeTexts {
  consumedLabel: string
  unit: string
  legend: [cruise: string, load: string, overload: string, red: string]
}

const NEEDLE = 'path://M12.8,0.7l12,40.1H0.7L12.8,0.7z'

/** The needle stops at the quota; the value text reads what was really used. */
export function gaugeOptions(quota: number, consumed: number, texts: GaugeTexts, palette: GaugePalette) {
  const zones = [palette.cruise, palette.upload, palette.overload, palette.redline]
  const used = consumedText(consumed)
  const detail = `${used} ${texts.unit}`
  return {
    color: zones,
    tooltip: { trigger: 'item' },
    legend: {
      bottom: 4,
      left: 'center',
      itemWidth: 10,
      itemHeight: 10,
      itemGap: 12,
      selectedMode: false,
      textStyle: { color: '#6B7280', fontSize: 12 },
      data: texts.legend,
    },
    series: [
      {
        type: 'gauge',
        startAngle: 180,
        endAngle: 0,
        center: ['50%', '72%'],
        radius: '82%',
        min: 0,
        max: quota,
        splitNumber: 8,
        axisLine: { lineStyle: { width: 6, color: [[0.5, zones[0]], [0.8, zones[1]], [0.95, zones[2]], [1, zones[3]]] } },
        axisTick: { length: 8, lineStyle: { width: 1.5, color: 'auto' } },
        splitLine: { length: 14, lineStyle: { width: 3, color: 'auto' } },
        axisLabel: { show: false },
        pointer: { icon: NEEDLE, length: '45%', width: 10, offsetCenter: [0, '-40%'], itemStyle: { color: 'auto' } },
        title: { offsetCenter: [0, '-8%'], fontSize: 14 },
        detail: { offsetCenter: [0, '-24%'], fontSize: 24, valueAnimation: true, formatter: () => detail },
        tooltip: { formatter: () => `${used} / ${quota.toFixed(2)} ${texts.unit}` },
        data: [{ value: Math.min(consumed, quota), name: texts.consumedLabel }],
      },
      {
        type: 'pie',
        radius: 0,
        label: { show: false },
        tooltip: { show: false },
        data: texts.legend.map((name, index) => ({ name, value: 1, itemStyle: { color: zones[index] } })),
      },
    ],
  }
}
