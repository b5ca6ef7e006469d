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

// Why the page cannot send the sign-in to `apiServer`, or null when it can. The page's security
// policy lets it reach https addresses, http://localhost and the build's own cloud API origin
// only (build/content-security-policy.ts); anything else would fail as "Failed to fetch".
export function apiServerProblem(apiServer: string, buildOrigin: string): string | null {
  const text = apiServer.trim();
  if (text === "") return "Enter the API server under Advanced";
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return `"${text}" is not a web address: enter the API server under Advanced, as https://…`;
  }
  if (url.protocol === "https:") return null;
  if (url.protocol !== "http:") return `The API server must be an https address, not ${url.protocol}`;
  if (url.hostname === "localhost") return null;
  let allowed = "";
  try {
    allowed = buildOrigin ? new URL(buildOrigin).origin : "";
  } catch {
    allowed = "";
  }
  if (url.origin === allowed) return null;
  return `${url.origin} cannot be reached: the page's security policy allows https addresses and http://localhost only. Use the server's https address, or localhost for one on this machine.`;
}
