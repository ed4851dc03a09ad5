import { bridgeClient } from '../bridge/bridge-client'
import { callCommand } from '../bridge/call-command'

// Each call answers the path of the log folder, or of the archive written into Downloads.
export const logs = {
  getDir: () => callCommand<string>(() => bridgeClient.getLogDir()),
  openDir: () => callCommand<string>(() => bridgeClient.openLogDir()),
  export: () => callCommand<string>(() => bridgeClient.exportLogs()),
}
