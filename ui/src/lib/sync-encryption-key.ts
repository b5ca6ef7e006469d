// "1::1::{64 hex digits}::{32 hex digits}", 104 characters. Shared by the build's check and the
// set-up dialog, so a page served by the dev server cannot write a malformed key either.
const keyForm = /^1::1::[0-9a-fA-F]{64}::[0-9a-fA-F]{32}$/;

export function isSyncEncryptionKey(value: string): boolean {
  return keyForm.test(value);
}

export const encryptionKeyFormText = '"1::1::" followed by 64 hexadecimal digits, "::" and 32 hexadecimal digits (104 characters)';
