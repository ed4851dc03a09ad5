import type { DiskInfo } from '../api'

/** The volume the workspace starts on: the first internal disk, else the first disk, else none. */
export function pickDefaultVolume(disks: readonly DiskInfo[]): string | null {
  return (disks.find((disk) => disk.kind === 'internal') ?? disks[0])?.name ?? null
}

/** The selection after a scan: kept when the scan still lists it, else the default volume. */
export function volumeAfterScan(disks: readonly DiskInfo[], selected: string | null): string | null {
  if (selected !== null && disks.some((disk) => disk.name === selected)) return selected
  return pickDefaultVolume(disks)
}
