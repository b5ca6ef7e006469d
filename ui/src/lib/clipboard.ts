// Resolves true once the clipboard holds the text; a refusal is logged and resolves false,
// so no caller reports a copy that did not happen.
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (failure) {
    console.error("Failed to copy:", failure);
    return false;
  }
}
