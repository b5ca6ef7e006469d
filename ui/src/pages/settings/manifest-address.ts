// The folder part of an address ("https://host/a/b.json" gives "https://host/a/").
export function addressFolder(address: string): string {
  return address.slice(0, address.lastIndexOf("/") + 1);
}
