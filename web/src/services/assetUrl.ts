// Local files (background pictures) are shown through the shell's asset scheme: the prefix,
// then the absolute path percent-encoded as one component.
export const ASSET_PREFIX = 'asset://localhost/'

export const isAssetUrl = (address: string) => address.startsWith(ASSET_PREFIX)

export const toAssetUrl = (path: string) => ASSET_PREFIX + encodeURIComponent(path)

// The file path of an asset address; null for another address or one that does not decode.
export function assetUrlPath(address: string): string | null {
  if (!isAssetUrl(address)) return null
  try {
    return decodeURIComponent(address.slice(ASSET_PREFIX.length))
  } catch {
    return null
  }
}
