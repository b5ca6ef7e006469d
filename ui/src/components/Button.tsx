import type { ComponentProps } from "react";

export type Variant = "primary" | "outline" | "destructive" | "amber" | "ghost";

const variants: Record<Variant, string> = {
  primary: "bg-blue-600 text-white hover:bg-blue-700",
  outline: "border border-gray-300 bg-white text-gray-800 hover:bg-gray-50",
  destructive: "bg-red-600 text-white hover:bg-red-700",
  amber: "bg-amber-500 text-white hover:bg-amber-600",
  ghost: "text-gray-700 hover:bg-gray-100",
};

export function Button({ variant = "primary", className = "", ...props }: ComponentProps<"button"> & { variant?: Variant }) {
  return (
    <button type="button"
      className={`inline-flex items-center justify-center gap-2 rounded-md px-3 py-1.5 text-sm font-medium disabled:cursor-not-allowed disabled:opacity-50 ${variants[variant]} ${className}`}
      {...props} />
  );
}
