import { shellMarker } from "../api/api-base";

// Inside the shell its URL opener; in a browser a new tab. With "noopener" the browser hands back
// no window, so only an exception tells of a failure there.
export async function openUrl(url: string): Promise<void> {
  const shell = shellMarker();
  if (shell) {
    try {
      if (!shell.invoke) throw new Error("no opener");
      await shell.invoke("plugin:opener|open_url", { url });
    } catch {
      throw new Error(`Failed to open URL: ${url}`);
    }
    return;
  }
  try {
    window.open(url, "_blank", "noopener,noreferrer");
  } catch {
    throw new Error(`Failed to open URL: ${url}. Pop-up blocker may have prevented opening.`);
  }
}
