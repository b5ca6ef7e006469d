import type { Plugin } from "vite";

// The engine's API ports (7340 embedded, 7333 the OS service) and the sync service's status page
// on whatever local port the manifest gives it; the cloud API at the address the build names, or
// at any https address the user enters under "Advanced" in the sync set-up. Organisation pictures
// come from wherever the cloud keeps them, so images may load over https. Styles allow inline:
// the toast library injects its stylesheet and React writes style attributes.
export function contentSecurityPolicy(cloudApiUrl: string): string {
  const connect = ["'self'", "http://localhost:*", "https:"];
  const images = ["'self'", "data:", "https:"];
  if (cloudApiUrl) {
    connect.push(new URL(cloudApiUrl).origin);
    images.push(new URL(cloudApiUrl).origin);
  }
  return [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    `img-src ${images.join(" ")}`,
    "font-src 'self'",
    `connect-src ${connect.join(" ")}`,
    "object-src 'none'",
    "base-uri 'none'",
    "frame-src 'none'",
    "form-action 'none'",
  ].join("; ");
}

// Only the built page carries the policy: the dev server injects inline scripts of its own.
export function contentSecurityPolicyPlugin(cloudApiUrl: string): Plugin {
  return {
    name: "corvane-content-security-policy",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler: () => [
        {
          tag: "meta",
          attrs: { "http-equiv": "Content-Security-Policy", content: contentSecurityPolicy(cloudApiUrl) },
          injectTo: "head-prepend",
        },
      ],
    },
  };
}
