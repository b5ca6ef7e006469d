const ipv4Host = /^\d{1,3}(\.\d{1,3}){3}$/;

// An address host has no labels to replace: a "sync." in front of it would name no server.
function isIpAddress(host: string): boolean {
  return ipv4Host.test(host) || host.startsWith("[");
}

// The sync server that belongs to a cloud API server: "sync" in place of the first label of a
// longer host name, "sync." in front of a two-label one; anything else is taken as it is.
export function deriveSyncServer(apiServer: string): string {
  let url: URL;
  try {
    url = new URL(apiServer);
  } catch {
    return apiServer;
  }
  const host = url.hostname;
  const labels = host.split(".");
  if (labels.length < 2 || isIpAddress(host)) return apiServer;
  const domain = labels.length === 2 ? host : labels.slice(1).join(".");
  return `${url.protocol}//sync.${domain}${url.port ? `:${url.port}` : ""}`;
}
