// Saves the text as a plain-text file through a temporary link.
export function downloadText(fileName: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  document.body.append(link);
  link.click();
  link.remove();
  // Revoked on the next turn: some engines read the address after click() returns.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
