const urlSafeAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
export const instanceIdLength = 21;

export type RandomSource = (bytes: Uint8Array) => Uint8Array;

const platformRandom: RandomSource = (bytes) => crypto.getRandomValues(bytes);

// 64 characters, so the low six bits of each random byte pick one without bias.
export function newInstanceId(random: RandomSource = platformRandom): string {
  const bytes = random(new Uint8Array(instanceIdLength));
  return Array.from(bytes, (byte) => urlSafeAlphabet[byte & 63]).join("");
}
